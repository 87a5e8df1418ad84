#!/usr/bin/env bash
# Two starts with one home: the second must find what the first page stored.
set -euo pipefail
probe=$1
first=$("$probe" --storage | sed -n 's/^starts //p')
second=$("$probe" --storage | sed -n 's/^starts //p')
echo "first start counted ${first:-nothing}, second ${second:-nothing}"
[[ -n "$first" && "$second" == "$((first + 1))" ]]
