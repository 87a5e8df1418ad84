#!/usr/bin/env bash
# Runs a command as the unprivileged user 65534, in no group and with none
# of root's rights, after making it a fresh folder of its own: the journey
# of a person who is not root, who must still connect. That user's home in
# the user database (/nonexistent) cannot hold the client's key, so the
# command runs in a mount namespace of its own where the database gives it
# <folder>/home instead; the machine's /etc/passwd is untouched. Changing users
# and namespaces needs root; without them the run is skipped (status 77).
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
awk -F: -v OFS=: -v user=$user -v home="$folder/home" '$3 == user { $6 = home } 1' /etc/passwd \
  >"$folder/passwd"
# shellcheck disable=SC2016
exec unshare --mount --propagation private -- bash -c \
  'mount --bind "$1" /etc/passwd && exec setpriv --reuid="$2" --regid="$2" --clear-groups -- "${@:3}"' \
  bash "$folder/passwd" "$user" "$@"
