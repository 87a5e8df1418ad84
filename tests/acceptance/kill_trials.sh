#!/usr/bin/env bash
# SIGKILL of the client at random moments of the journey. After every kill:
# no core of ours alive, every file of the data directory whole and
# owner-only (data_dir_check). The seed and the trial count are printed;
# the same seed kills at the same moments.
#   kill_trials.sh <kiv_acceptance> <data_dir_check> <identifier> <trials> <max ms> [seed]
#     by time: trial after trial on one data directory, each start the next
#     start after a kill, killed within <max ms> of it; at the end the next
#     start must come up.
#   kill_trials.sh <kiv_acceptance> <data_dir_check> <identifier> <trials> steps [seed]
#     by step: each trial a fresh first journey, killed just after a random
#     one of its steps (sign-in, picker, connect, switch, modes); then the
#     next start on what it left must come up.
set -uo pipefail
program=$1 checker=$2 identifier=$3 trials=$4 placement=$5 seed=${6:-$(date +%s)}

. "$(dirname "$0")/client_home.sh" "$identifier" kiv-kill
client=""
cleanup() {
  [[ -n $client ]] && kill -9 "$client" 2>/dev/null
  kill_core
  rm -rf "$root"
}
trap cleanup EXIT

# The journey the data directory is ready for.
journey() { [[ -e $data/session.bin ]] && echo again || echo first; }
random_below() { echo $(((RANDOM * 32768 + RANDOM) % $1)); }
sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

start() {
  "$program" --journey="$1" --screenshots="$root/shots" >"$2" 2>&1 &
  client=$!
}
kill_client() {
  kill -9 "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  client=""
}
# What the kill left: said on standard output, empty when all is well.
left_behind() {
  local problems="" report
  core_gone 300 || problems+=" a core of ours is still running;"
  report=$("$checker" "$data") || problems+=" $report"
  echo "$problems"
}

failures=0
fail() {
  echo "FAIL $1"
  sed 's/^/  /' "$2"
  failures=$((failures + 1))
}

# The screen the data directory calls for comes up, and an ordinary exit
# ends it with nothing of ours left.
next_start_comes_up() {
  local which first_check started=false
  which=$(journey)
  first_check="ok   first: the sign-in screen shows"
  [[ $which == again ]] && first_check="ok   again: it starts signed in"
  start "$which" "$root/next.log"
  for _ in $(seq 1 600); do
    grep -qF "$first_check" "$root/next.log" && started=true && break
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  client=""
  $started && core_gone 300 && "$checker" "$data" >/dev/null && return 0
  fail "the start after the kill ($which) did not come up" "$root/next.log"
  return 1
}

by_time() {
  local signed_in=0 delay which problems
  echo "seed $seed, $trials trials, kills within ${placement} ms of the start"
  for trial in $(seq 1 "$trials"); do
    delay=$(random_below $((placement + 1)))
    which=$(journey)
    start "$which" "$root/trial.log"
    sleep_ms "$delay"
    kill_client
    problems=$(left_behind)
    [[ $which == first && -e $data/session.bin ]] && signed_in=$((signed_in + 1))
    [[ -n $problems ]] && fail "trial $trial ($which, killed after $delay ms):$problems" "$root/trial.log"
    kill_core
  done
  next_start_comes_up
  echo "kill trials: $trials (seed $seed), $signed_in of them after a sign-in was saved," \
    "$failures failures"
}

# The journey's steps are its "ok" lines; the first journey has about 90.
by_step() {
  local step delay problems killed_at steps_seen connected=0 signed_in=0
  echo "seed $seed, $trials trials, each killed just after a random step of a first journey"
  for trial in $(seq 1 "$trials"); do
    rm -rf "$data"
    step=$(($(random_below 90) + 1))
    delay=$(random_below 250)
    start first "$root/trial.log"
    for _ in $(seq 1 1200); do
      (($(grep -c '^ok   first:' "$root/trial.log") >= step)) && break
      kill -0 "$client" 2>/dev/null || break
      sleep 0.05
    done
    sleep_ms "$delay"
    kill_client
    steps_seen=$(grep -c '^ok   first:' "$root/trial.log")
    killed_at=$(grep '^ok   first:' "$root/trial.log" | tail -1 | sed 's/^ok   first: //')
    echo "trial $trial: killed $delay ms after step $steps_seen: ${killed_at:-the start}"
    grep -q '^ok   first: and reaches connected' "$root/trial.log" && connected=$((connected + 1))
    [[ -e $data/session.bin ]] && signed_in=$((signed_in + 1))
    problems=$(left_behind)
    [[ -n $problems ]] && fail "trial $trial (killed after step $steps_seen):$problems" "$root/trial.log"
    kill_core
    next_start_comes_up
  done
  echo "kill trials: $trials (seed $seed), $signed_in of them after a sign-in was saved," \
    "$connected after connecting, $failures failures"
}

RANDOM=$seed
if [[ $placement == steps ]]; then by_step; else by_time; fi
exit $((failures > 0))
