#!/usr/bin/env bash
# Starts the real program on the display given, waits for its window, presses E&xit as a user would and expects the
# program to end cleanly, leaving no lock file behind.
set -euo pipefail
program=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
export XDG_DATA_HOME="$folder/data"

"$program" &
pid=$!
window=$(timeout 30 xdotool search --sync --name 'MainForm' | head -n 1) || { echo "no window appeared"; kill $pid; exit 1; }
echo "window $window appeared"
sleep 0.5
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+x
for _ in $(seq 1 100); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
if kill -0 $pid 2>/dev/null; then
    echo "the program did not close"
    kill $pid
    exit 1
fi
wait $pid
status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
[ ! -e 'temp.$$$' ] || { echo "a lock file was left behind"; exit 1; }
echo "closed cleanly"
