#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own that has a system tray host (trayer), as a desktop would.
set -euo pipefail
program=$1
shift

workdir=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
mkfifo "$workdir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
pids+=($!)
read -r -t 20 number <"$workdir/display" || { echo "Xvfb did not start:"; cat "$workdir/xvfb.log"; exit 1; }
export DISPLAY=":$number"

trayer --edge top --align right --widthtype request --height 32 --SetDockType true >"$workdir/trayer.log" 2>&1 &
pids+=($!)

unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
"$program" "$@"
