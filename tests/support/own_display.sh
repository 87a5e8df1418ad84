#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own. Xvfb takes a free display
# number itself and says which (-displayfd), so such tests can run beside
# each other and beside xvfb-run, whose -a looks for a free number and races.
#   own_display.sh <command> [args...]
set -uo pipefail
dir=$(mktemp -d /tmp/kiv-display-XXXXXX)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
if ! read -r -t 120 number <"$dir/display" || [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "own_display.sh: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
