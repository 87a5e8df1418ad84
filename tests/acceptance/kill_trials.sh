#!/usr/bin/env bash
# SIGKILL of the client at random moments of the journey, trial after trial
# on one data directory, so each start is the next start after a kill. After
# every kill: no core of ours alive, every file of the data directory whole
# and owner-only (data_dir_check). At the end the next start must come up.
# The seed and the trial count are printed; the same seed kills at the same
# moments.
#   kill_trials.sh <kiv_acceptance> <data_dir_check> <identifier> <trials> <max ms> [seed]
set -uo pipefail
program=$1 checker=$2 identifier=$3 trials=$4 max_ms=$5 seed=${6:-$(date +%s)}

# Short: the instance socket's path must fit in 108 bytes.
root=$(mktemp -d /tmp/kiv-kill-XXXXXX)
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state
export XDG_CACHE_HOME=$root/cache XDG_CONFIG_HOME=$root/config XDG_RUNTIME_DIR=$root/run
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/$identifier
client=""
core_pid() { cat "$data/runtime/fake-core.pid" 2>/dev/null; }
cleanup() {
  [[ -n $client ]] && kill -9 "$client" 2>/dev/null
  local pid
  pid=$(core_pid) && [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

# Gone, or a zombie nobody has reaped yet.
gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
core_gone() {
  local pid
  pid=$(core_pid)
  [[ -z $pid ]] && return 0
  for _ in $(seq 1 20); do gone "$pid" && return 0; sleep 0.1; done
  return 1
}
# The journey the data directory is ready for.
journey() { [[ -e $data/session.bin ]] && echo again || echo first; }

RANDOM=$seed
echo "seed $seed, $trials trials, kills within ${max_ms} ms of the start"
failures=0 signed_in=0
for trial in $(seq 1 "$trials"); do
  delay=$(((RANDOM * 32768 + RANDOM) % (max_ms + 1)))
  which=$(journey)
  "$program" --journey="$which" --screenshots="$root/shots" >"$root/trial.log" 2>&1 &
  client=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -9 "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  client=""
  problems=""
  core_gone || problems+=" a core of ours is still running;"
  if ! report=$("$checker" "$data"); then
    problems+=" $report"
  fi
  [[ $which == first && -e $data/session.bin ]] && signed_in=$((signed_in + 1))
  if [[ -n $problems ]]; then
    echo "FAIL trial $trial ($which, killed after $delay ms):$problems"
    sed 's/^/  /' "$root/trial.log"
    failures=$((failures + 1))
  fi
  # A core a later start would not know of would outlive the run.
  pid=$(core_pid) && [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
done

# The next start after the last kill: the screen the data directory calls
# for comes up, and an ordinary exit ends it.
which=$(journey)
"$program" --journey="$which" --screenshots="$root/shots" >"$root/last.log" 2>&1 &
client=$!
first_check="ok   first: the sign-in screen shows"
[[ $which == again ]] && first_check="ok   again: it starts signed in"
started=false
for _ in $(seq 1 600); do
  grep -qF "$first_check" "$root/last.log" && started=true && break
  kill -0 "$client" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$client" 2>/dev/null
wait "$client" 2>/dev/null
client=""
if ! $started || ! core_gone || ! "$checker" "$data"; then
  echo "FAIL the start after the last kill ($which) did not come up"
  sed 's/^/  /' "$root/last.log"
  failures=$((failures + 1))
fi
echo "kill trials: $trials (seed $seed), $signed_in of them after a sign-in was saved," \
  "$failures failures"
exit $((failures > 0))
