#!/usr/bin/env bash
# The shipped program left alone on its sign-in screen, the page polling,
# until the test ends it: it must still be running after <seconds>, then
# end on SIGTERM with status 0, no fault of the web engine's heap, no core
# and no core configuration left.
#   idle_soak.sh <program> <identifier> <seconds>
set -uo pipefail
program=$1 identifier=$2 seconds=$3

. "$(dirname "$0")/client_home.sh" "$identifier" kiv-idle
pid=""
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

failures=0
check() {
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
alive() { kill -0 "$pid" 2>/dev/null && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat"; }

"$program" >"$root/program.log" 2>&1 &
pid=$!
# Polled rather than --sync: a search that meets one of the windows GTK
# makes and drops at start-up ends on BadWindow, and --sync with it.
shows_window() {
  for _ in $(seq 1 600); do
    xdotool search --name "^Kiv's Hysteria2\$" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
check "the program shows its window" shows_window
start=$(date +%s)
# Alive at every second of the stay; a fault ends the wait early.
while alive && (($(date +%s) - start < seconds)); do sleep 1; done
lived=$(($(date +%s) - start))
check "still running after $seconds s on the sign-in screen (ran $lived s)" alive
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
pid=""
sed 's/^/  /' "$root/program.log"
check "SIGTERM ends it with status 0 (was $status)" '[[ $status == 0 ]]'
check "the web engine found no fault in its heap" '! grep -q "pas panic" "$root/program.log"'
check "no core configuration is left" '[[ ! -e $data/runtime/config.json ]]'
# A core is started with its configuration in the data directory.
check "no core process is left" '! pgrep -f -- "$data/" >/dev/null'
exit $((failures > 0))
