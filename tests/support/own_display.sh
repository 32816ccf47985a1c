#!/usr/bin/env bash
# Runs a command on an X server of its own and ends the server after it:
#   own_display.sh COMMAND [ARGUMENT...]
# Xvfb picks a free display itself and names it on the descriptor given (-displayfd), so runs that start at the same
# moment never pick the same one (xvfb-run -a looks for a free number first and starts the server after, which two
# runs side by side can both find). The server listens on the abstract local socket only and is not reset when a
# client leaves. The command's exit status is this script's.
set -uo pipefail
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix -noreset 2>/dev/null; }
server=$XVFB_PID
display=
read -r -t 30 display <&"${XVFB[0]}" || true
if [ -z "$display" ]; then
    echo "own_display.sh: Xvfb gave no display" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
