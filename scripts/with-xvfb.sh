#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: Xvfb (no TCP listener) picks a free
# display number itself and reports it once it accepts clients; the command then runs
# with DISPLAY set and QT_QPA_PLATFORM=xcb, and Xvfb is stopped afterwards, also when the
# command fails.
# Usage: scripts/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

fifo_dir=$(mktemp -d)
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$fifo_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$fifo_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!

display=""
if ! read -r -t 30 display <"$fifo_dir/display" || [ -z "$display" ]; then
    echo "Xvfb did not start" >&2
    exit 1
fi

export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
status=0
"$@" || status=$?
exit $status
