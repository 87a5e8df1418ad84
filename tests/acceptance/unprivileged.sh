#!/usr/bin/env bash
# Runs a command as the unprivileged user 65534, in no group and with none
# of root's rights, after making it a fresh folder of its own: the journey
# of a person who is not root, who must still connect. That user's home in
# the user database (/nonexistent) cannot hold the client's key, so the
# command runs in a mount namespace of its own where the database gives it
# <folder>/home instead; the machine's /etc/passwd is untouched. Changing users
# and namespaces needs root; without them, or when the user cannot reach the
# folder or the files it is to run (a tree under a folder closed to others,
# such as root's home), the run is skipped (status 77).
#   unprivileged.sh <folder for the user> <command> [arguments...]
set -euo pipefail
user=65534
folder=$1
shift
if ((EUID != 0)) || ! unshare --mount true 2>/dev/null; then
  echo "skipped: running as user $user needs root and a mount namespace"
  exit 77
fi
rm -rf "$folder"
mkdir -p "$folder/home"
chown "$user:$user" "$folder" "$folder/home"
chmod 700 "$folder/home"
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"; }
if ! as_user test -w "$folder" -a -x "$folder"; then
  echo "skipped: user $user cannot write to $folder (a folder above it is closed to others)"
  exit 77
fi
# The command and every file among its arguments (the program it runs).
for file in "$@"; do
  [[ -f $file ]] || continue
  if [[ -x $file ]]; then need=(-x run); else need=(-r read); fi
  if ! as_user test "${need[0]}" "$file"; then
    echo "skipped: user $user cannot ${need[1]} $file (it or a folder above it is closed to others)"
    exit 77
  fi
done
awk -F: -v OFS=: -v user=$user -v home="$folder/home" '$3 == user { $6 = home } 1' /etc/passwd \
  >"$folder/passwd"
# shellcheck disable=SC2016
exec unshare --mount --propagation private -- bash -c \
  'mount --bind "$1" /etc/passwd && exec setpriv --reuid="$2" --regid="$2" --clear-groups -- "${@:3}"' \
  bash "$folder/passwd" "$user" "$@"
