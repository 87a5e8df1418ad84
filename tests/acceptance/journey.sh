#!/usr/bin/env bash
# The user's journey in the real window, by default twice on one data
# directory: a fresh start that signs in and goes through to the exit, then
# a second start that must come up signed in. After each run: status 0, no
# core of ours left, no core configuration, the data directory owner-only.
# "soak" is the first run left connected for KIV_SOAK_SECONDS (180) before
# its mode changes.
#   journey.sh <kiv_acceptance> <identifier> <screenshot folder> [runs...]
set -uo pipefail
program=$1 identifier=$2 shots=$3
runs=("${@:4}")
((${#runs[@]})) || runs=(first again)

. "$(dirname "$0")/client_home.sh" "$identifier" kiv-acc
rm -rf "$shots"
mkdir -p "$shots"

cleanup() {
  kill_core
  rm -rf "$root"
}
trap cleanup EXIT

failures=0
check() {
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
# Apart from the fake core's own records.
owner_only() {
  [[ -z $(find "$data" -type d ! -perm 700) ]] &&
    [[ -z $(find "$data" -type f ! -name 'fake-core.*' ! -perm 600) ]]
}

for run in "${runs[@]}"; do
  extra=()
  # The second start must show the node the first one ended on.
  if [[ $run == again ]]; then
    if grep -q "^ok   first: and connected again, on Hong Kong " "$root/first.log"; then
      extra=(--node="Hong Kong")
    elif grep -q "^ok   first: closes the picker, ready to connect " "$root/first.log"; then
      extra=(--node=Tokyo)
    fi
  fi
  limit=240
  if [[ $run == soak ]]; then
    extra=(--stay="${KIV_SOAK_SECONDS:-180}")
    limit=$((limit + ${KIV_SOAK_SECONDS:-180}))
  fi
  timeout $limit "$program" --journey=$run --screenshots="$shots" "${extra[@]}" >"$root/$run.log" 2>&1
  status=$?
  sed 's/^/  /' "$root/$run.log"
  check "$run: the journey ran to its end" 'grep -q "^journey $run finished" "$root/$run.log"'
  check "$run: the program ended with status 0" '[[ $status == 0 ]]'
  check "$run: the web engine found no fault in its heap" '! grep -q "pas panic" "$root/$run.log"'
  check "$run: no core process is left" "core_gone 300"
  check "$run: no core configuration is left" '[[ ! -e $data/runtime/config.json ]]'
  check "$run: never two cores at once" '[[ ! -e $data/runtime/fake-core.overlaps ]]'
  check "$run: the data directory stays owner-only" owner_only
  ((failures)) && break
done
echo "screenshots: $shots"
exit $((failures > 0))
