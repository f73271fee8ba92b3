#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own: in_xvfb.sh WIDTHxHEIGHTxDEPTH command [args...].
# Xvfb chooses a free display itself and says which through a descriptor (-displayfd), so runs side by
# side never race for one, as choosing a number by its lock file and then starting on it can. Only
# clients given the display's cookie may connect, as with any X session.
set -euo pipefail
screen=$1
shift
work=$(mktemp -d /tmp/movra-xvfb-XXXXXX)
xvfb_pid=
stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT
# A signal ends the run through the exit step, so the server never outlives it.
trap 'exit 143' TERM INT HUP

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie in its file whatever display it names; a client looks its display up.
touch "$work/server" "$work/client"
xauth -q -f "$work/server" add :0 . "$cookie"
mkfifo "$work/display"
Xvfb -displayfd 3 -auth "$work/server" -nolisten tcp -screen 0 "$screen" 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display=
# Written once the server listens; a server that fails to start closes the pipe unwritten.
read -r -t 30 display <"$work/display" || true
if [ -z "$display" ]; then
  echo "in_xvfb.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$display" XAUTHORITY="$work/client"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
status=0
"$@" || status=$?
exit "$status"
