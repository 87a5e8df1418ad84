#!/usr/bin/env bash
# The program's start, second start, signals and start-up failure under Xvfb,
# each with a home and XDG folders of its own:
#   program_under_xvfb.sh <probe> <program> <identifier> <mode>
# <mode>: second-start|stopped-first|long-socket-path|sigterm|unwritable|shared|relative-xdg|
#   exit-while-connecting|exit-while-signing-in
# <program> is the shipped binary; <probe> is the same program whose HTTPS
# requests go to a closed loopback port (and which can start the fake core).
set -uo pipefail
probe=$1 program=$2 identifier=$3 mode=$4

root=$(mktemp -d /tmp/kiv-app-XXXXXX)
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state
export XDG_CACHE_HOME=$root/cache XDG_CONFIG_HOME=$root/config XDG_RUNTIME_DIR=$root/run
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/$identifier
first="" third=""
cleanup() {
  [[ -n "$first" ]] && kill -9 "$first" 2>/dev/null
  [[ -n "$third" ]] && kill -9 "$third" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

failures=0
check() {
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
# Polls a condition for up to $2 tenths of a second (default 30 s).
wait_for() {
  for _ in $(seq 1 "${2:-300}"); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
main_window() { xdotool search --name "^Kiv's Hysteria2\$" 2>/dev/null | head -1; }
listing() { (cd "$data" && find . -printf '%p %s %T@ %m\n' | sort); }
# Gone, or a zombie nobody has reaped yet.
gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
# Fails unless our child $1 ends by itself within 30 s (it is killed then);
# leaves its exit status in $status.
reap() {
  local ended=1
  wait_for "gone $1" || ended=0
  kill -9 "$1" 2>/dev/null
  wait "$1"
  status=$?
  ((ended))
}

case $mode in
second-start)
  "$probe" >"$root/first.log" 2>&1 &
  first=$!
  check "the first start sets up" 'wait_for "[[ -f \$data/settings.json ]]"'
  check "and shows window main" 'wait_for "[[ -n \$(main_window) ]]"'
  wid=$(main_window)
  check "the data directory is owner-only" '[[ $(stat -c %a "$data") == 700 ]]'
  check "settings.json is owner-only" '[[ $(stat -c %a "$data/settings.json") == 600 ]]'
  check "every file in it is owner-only" '[[ -z $(find "$data" -type f ! -perm 600) ]]'
  check "the web engine keeps its storage outside it, owner-only" \
    '[[ ! -e "$data/webview" && $(stat -c %a "$XDG_STATE_HOME/$identifier/webview") == 700 ]]'
  # As a running core would leave it.
  mkdir -p "$data/runtime"
  echo '{"running":true}' >"$data/runtime/config.json"
  # Past the first update check, which marks its time before the request
  # (and fails silently here, writing nothing more).
  check "the first update check has run" 'wait_for "[[ -f \$data/last-update-check ]]"'
  before=$(listing)
  xdotool windowunmap --sync "$wid"
  "$program" >"$root/second.log" 2>&1
  status=$?
  check "a second start exits 0" '[[ $status == 0 ]]'
  check "it opens no window of its own" '[[ $(xdotool search --name "^Kiv.s Hysteria2\$" | wc -l) == 1 ]]'
  check "the first shows window main again" 'wait_for "xwininfo -id $wid | grep -q IsViewable"'
  check "and focuses it" 'wait_for "[[ \$(xdotool getwindowfocus) == $wid ]]"'
  check "the second start touched no file of the data directory" '[[ "$before" == "$(listing)" ]]'
  # Without XDG_RUNTIME_DIR (su, sudo -u, ssh, cron) a start has an instance
  # folder of its own; it meets the first at the data directory's lock and
  # hands over there.
  xdotool windowunmap --sync "$wid"
  env -u XDG_RUNTIME_DIR "$program" >"$root/third.log" 2>&1 &
  third=$!
  check "a start without XDG_RUNTIME_DIR ends by itself" 'reap $third'
  third=""
  check "with status 0" '[[ $status == 0 ]]'
  [[ $status == 0 ]] || sed 's/^/  third: /' "$root/third.log"
  check "it opens no window of its own either" '[[ $(xdotool search --name "^Kiv.s Hysteria2\$" | wc -l) == 1 ]]'
  check "the first shows window main again" 'wait_for "xwininfo -id $wid | grep -q IsViewable"'
  check "and focuses it" 'wait_for "[[ \$(xdotool getwindowfocus) == $wid ]]"'
  check "it touched no file of the data directory" '[[ "$before" == "$(listing)" ]]'
  kill -TERM "$first"
  wait "$first"
  status=$?
  first=""
  check "SIGTERM ends the first with status 0" '[[ $status == 0 ]]'
  ;;
stopped-first)
  # A stopped (or hung) first instance takes no start over and its backlog
  # fills; the starts after that end as the first ones do. In a session of
  # its own: were the test's process group orphaned (ctest run in the
  # background), the kernel would end it, stopped, with SIGHUP.
  setsid "$probe" >"$root/first.log" 2>&1 &
  first=$!
  check "the first start shows window main" 'wait_for "[[ -n \$(main_window) ]]"'
  kill -STOP "$first"
  starts=()
  for i in $(seq 1 12); do
    # Bounded: a start that hangs is ended, and fails the check.
    timeout 60 "$program" >"$root/start-$i.log" 2>&1 &
    starts+=($!)
  done
  for i in $(seq 1 12); do
    wait "${starts[i - 1]}"
    status=$?
    check "start $i ends with status 0" '[[ $status == 0 ]]'
    check "saying the running instance did not take it over" \
      'grep -q "the running instance did not take the start over" "$root/start-$i.log"'
  done
  kill -CONT "$first"
  kill -TERM "$first"
  wait "$first"
  first=""
  ;;
long-socket-path)
  # The first instance listens at a socket path as long as an address holds
  # (107 bytes), or longer; a start from the same runtime folder and one from
  # another (which finds it through the data directory) hand over to it.
  for length in 107 108 200; do
    pad=$((length - ${#root} - ${#identifier} - 16))
    export XDG_RUNTIME_DIR=$root/$(printf 'r%.0s' $(seq 1 $pad))
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    socket=$XDG_RUNTIME_DIR/$identifier/instance.sock
    "$probe" >"$root/first.log" 2>&1 &
    first=$!
    check "$length bytes: the first start shows window main" 'wait_for "[[ -n \$(main_window) ]]"'
    check "$length bytes: and listens there" '[[ -S "$socket" && ${#socket} == $length ]]'
    wid=$(main_window)
    for from in "the same runtime folder" "another runtime folder"; do
      xdotool windowunmap --sync "$wid"
      runtime=$XDG_RUNTIME_DIR
      [[ $from == "another runtime folder" ]] && runtime=$root/run
      XDG_RUNTIME_DIR=$runtime timeout 60 "$program" >"$root/second.log" 2>&1
      status=$?
      check "$length bytes: a start from $from exits 0" '[[ $status == 0 ]]'
      [[ $status == 0 ]] || sed 's/^/  second: /' "$root/second.log"
      check "$length bytes: the first shows window main again" \
        'wait_for "xwininfo -id $wid | grep -q IsViewable"'
    done
    kill -TERM "$first"
    wait "$first"
    first=""
    check "$length bytes: no window is left" 'wait_for "[[ -z \$(main_window) ]]"'
  done
  ;;
sigterm)
  "$probe" --with-core >"$root/first.log" 2>&1 &
  first=$!
  check "the fake core is started" 'wait_for "grep -q \"core started\" \"$root/first.log\""'
  core=$(cat "$data/runtime/fake-core.pid" 2>/dev/null || echo 0)
  check "it runs with its configuration" '[[ $core != 0 ]] && kill -0 $core && [[ -f "$data/runtime/config.json" ]]'
  kill -TERM "$first"
  wait "$first"
  status=$?
  first=""
  check "SIGTERM ends the program with status 0" '[[ $status == 0 ]]'
  check "no core process is left" 'wait_for "gone $core"'
  check "runtime/config.json is removed" '[[ ! -e "$data/runtime/config.json" ]]'
  ;;
unwritable)
  mkdir -p "$XDG_DATA_HOME"
  echo "a file where the data directory belongs" >"$data"
  "$program" >"$root/out.log" 2>"$root/err.log"
  status=$?
  check "the start fails with status 101" '[[ $status == 101 ]]'
  check "saying why on standard error" 'grep -q "^Failed to setup app: " "$root/err.log"'
  check "and shows no window" '[[ -z $(main_window) ]]'
  sed 's/^/  stderr: /' "$root/err.log"
  ;;
shared)
  # A data folder another user owns or may write to: what is in it may be his,
  # so the start is refused before anything in it is read, written or removed.
  cases=("the data directory open to the group's writes" "runtime/ open to others' writes")
  if [[ $(id -u) == 0 ]]; then
    cases+=("the data directory of another user" "runtime/ of another user")
  else
    echo "skip: handing folders to another user needs root"
  fi
  for case in "${cases[@]}"; do
    rm -rf "$XDG_DATA_HOME"
    mkdir -p "$data/runtime"
    chmod 700 "$data" "$data/runtime"
    echo '{"planted":true}' >"$data/runtime/config.json"
    case $case in
    "the data directory open to the group's writes") chmod 770 "$data" ;;
    "runtime/ open to others' writes") chmod 703 "$data/runtime" ;;
    "the data directory of another user") chown 65534:65534 "$data" ;;
    "runtime/ of another user") chown 65534:65534 "$data/runtime" ;;
    esac
    # Bounded: a start that takes the folder runs on.
    timeout 60 "$program" >"$root/out.log" 2>"$root/err.log"
    status=$?
    check "$case: the start fails with status 101" '[[ $status == 101 ]]'
    check "$case: saying which folder is not private" \
      'grep -q "^Failed to setup app: .* is not a private folder of this user\$" "$root/err.log"'
    check "$case: the configuration found there is left alone" \
      '[[ $(cat "$data/runtime/config.json") == "{\"planted\":true}" ]]'
    check "$case: no settings are written" '[[ ! -e "$data/settings.json" ]]'
    sed 's/^/  stderr: /' "$root/err.log"
  done
  ;;
relative-xdg)
  # Relative XDG folders are ignored: two starts from two folders find one
  # data folder and one instance, the defaults under $HOME.
  export XDG_DATA_HOME=rel/data XDG_STATE_HOME=rel/state XDG_CACHE_HOME=rel/cache
  export XDG_CONFIG_HOME=rel/config XDG_RUNTIME_DIR=rel/run
  data=$HOME/.local/share/$identifier
  mkdir -p "$root/one" "$root/two"
  (cd "$root/one" && exec "$probe") >"$root/first.log" 2>&1 &
  first=$!
  check "the first start sets up in the default data folder" \
    'wait_for "[[ -f \$data/settings.json ]]"'
  check "and shows window main" 'wait_for "[[ -n \$(main_window) ]]"'
  check "the web engine keeps its storage in the default state folder" \
    '[[ -d "$HOME/.local/state/$identifier/webview" ]]'
  check "nothing is made below the folder it started from" '[[ -z $(ls -A "$root/one") ]]'
  # Past the first update check, which marks its time (as in second-start).
  check "the first update check has run" 'wait_for "[[ -f \$data/last-update-check ]]"'
  before=$(listing)
  (cd "$root/two" && exec timeout 60 "$program") >"$root/second.log" 2>&1
  status=$?
  check "a start from another folder hands over and exits 0" '[[ $status == 0 ]]'
  check "it too makes nothing below its folder" '[[ -z $(ls -A "$root/two") ]]'
  check "and touched no file of the data folder" '[[ "$before" == "$(listing)" ]]'
  kill -TERM "$first"
  wait "$first"
  first=""
  ;;
exit-while-connecting)
  # The probe's own checks (exit_while_connecting.h), printed as it goes.
  "$probe" --exit-while-connecting >"$root/first.log" 2>&1 &
  first=$!
  check "the connect waits in its first request" \
    'wait_for "grep -q \"^ok   the connect waits\" \"$root/first.log\""'
  check "the requests are let go once the window has answered" \
    'wait_for "grep -q \"^requests released\" \"$root/first.log\"" 600'
  check "the exit then goes ahead by itself" 'reap $first'
  first=""
  check "with status 0" '[[ $status == 0 ]]'
  check "each of the window's answers came within 1 s" \
    '[[ $(grep -c "^ok   " "$root/first.log") == 4 ]] && ! grep -q "^FAIL" "$root/first.log"'
  grep -E "^(ok|FAIL) " "$root/first.log" | sed 's/^/  probe: /'
  ;;
exit-while-signing-in)
  # A sign-in waits in its request; the close button's exit waits for it.
  for case in "a second start" "a signal"; do
    "$probe" --exit-while-signing-in >"$root/first.log" 2>&1 &
    first=$!
    check "$case: the first start shows window main" 'wait_for "[[ -n \$(main_window) ]]"'
    wid=$(main_window)
    check "$case: the close hides the window while the sign-in waits" \
      'wait_for "grep -q \"^ok   the close hides the window\" \"$root/first.log\""'
    if [[ $case == "a second start" ]]; then
      timeout 60 "$program" >"$root/second.log" 2>&1
      status=$?
      check "$case: it exits 0" '[[ $status == 0 ]]'
      check "$case: the first shows window main again" \
        'wait_for "xwininfo -id $wid | grep -q IsViewable"'
      # The sign-in is let go once the window is back; the exit it held up
      # must not follow.
      check "$case: after the sign-in the first still serves a disconnect" \
        'wait_for "grep -q \"^after the sign-in, disconnect answered\" \"$root/first.log\""'
      check "$case: and runs on with its window" \
        'kill -0 $first && xwininfo -id $wid | grep -q IsViewable'
      kill -TERM "$first"
      check "$case: a SIGTERM then ends it" 'reap $first'
      check "$case: with status 0" '[[ $status == 0 ]]'
    else
      kill -TERM "$first"
      check "$case: ends the first at once" 'reap $first'
      check "$case: as the signal does (status 143)" '[[ $status == 143 ]]'
      check "$case: with the sign-in still held" '! grep -q "^requests released" "$root/first.log"'
    fi
    first=""
    grep -E "^(ok|FAIL|after) " "$root/first.log" | sed 's/^/  probe: /'
  done
  ;;
esac
if ((failures)); then
  sed 's/^/  first: /' "$root/first.log" 2>/dev/null
fi
exit $((failures > 0))
