# Sourced by the acceptance scripts: a private home for the client under
# a fresh folder `root` (HOME and XDG_* of its own, on X11), its data
# directory `data` for the identifier in $1, and the fake core's process.
#   . client_home.sh <identifier> <mktemp prefix>

# Short, so the instance socket's path fits a socket address as it is.
root=$(mktemp -d "/tmp/$2-XXXXXX")
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state
export XDG_CACHE_HOME=$root/cache XDG_CONFIG_HOME=$root/config XDG_RUNTIME_DIR=$root/run
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/$1

core_pid() { cat "$data/runtime/fake-core.pid" 2>/dev/null; }
# A core a later start would not know of would outlive the run.
kill_core() {
  local pid
  pid=$(core_pid) && [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
}
# Gone, or a zombie nobody has reaped yet.
gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
# The fake core gone within $1 tenths of a second.
core_gone() {
  local pid
  pid=$(core_pid)
  [[ -z $pid ]] && return 0
  for _ in $(seq 1 "$1"); do gone "$pid" && return 0; sleep 0.1; done
  return 1
}
