#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, so that credential tests use a
# real Secret Service. HOME and the XDG folders point into a temporary folder that is removed afterwards.
#   scripts/with-keyring.sh <command> [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }

if [ -z "${TABULO_KEYRING_INNER:-}" ]; then
  home=$(mktemp -d /tmp/tabulo-keyring-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/data" "$home/runtime" "$home/config"
  chmod 700 "$home/runtime"
  TABULO_KEYRING_INNER=1 HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_CONFIG_HOME="$home/config" dbus-run-session -- "$0" "$@"
  exit $?
fi

unlock=$(openssl rand -hex 12)
eval "$(printf '%s' "$unlock" | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
export TABULO_TEST_KEYRING=1
status=0
"$@" || status=$?
# Stop this session's own daemon by its process id (other checkouts may run keyrings of their own); it would
# also end with the private bus.
keyring_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '/uint32/ {print $2}' ||
  true)
[ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
exit $status
