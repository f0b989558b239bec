#!/usr/bin/env bash
# The run ends without a close, as at shutdown or logout: the real program gets SIGTERM, SIGHUP or SIGINT, or loses
# its display. An entry added and not saved must then lie in the lock file of the folder, under the master password,
# and the next start there must come up locked; a list without changes leaves no lock file. Runs on the display given
# (DISPLAY); the case of the lost display starts an X server of its own.
set -euo pipefail
program=$1
cli=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data"
fail() { echo "FAIL: $*"; exit 1; }

# Starts the program in the folder given, with a limit on the size of the files it writes and a signal it starts
# with ignored, and waits for the window of the title given; sets pid and window.
start() {
    local folder=$1 title=${2:-MainForm} limit=${3:-unlimited} ignored=${4:-}
    (
        cd "$folder"
        ulimit -f "$limit"
        [ -z "$ignored" ] || trap '' "$ignored"
        exec "$program"
    ) &
    pid=$!
    pids+=("$pid")
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title" | head -n 1) || fail "no $title window"
    sleep 0.5
}

type_into_dialog() {
    local title=$1 text=$2
    local dialog
    dialog=$(timeout 10 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) || fail "no $title dialog"
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 "$text"
    xdotool key Return
    # Wait until that dialog is gone; the next one may have the same title.
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | grep -qx "$dialog" || return 0
        sleep 0.1
    done
}

# The first entry of a list without a master password asks for one, and again to confirm it: every list here gets
# its first entry this way.
master='m4ster key'
add_entry() {
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers alt+a
    type_into_dialog Masterpassword "$master"
    type_into_dialog Masterpassword "$master"
    type_into_dialog Account "$1"
    type_into_dialog Username "$2"
    type_into_dialog Password "$3"
}

# Ends the program at once, as a test that has seen what it looks for does.
end_at_once() {
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
}

# Waits for the program to end and sets status to how: its exit status, or 128 plus the signal that ended it.
wait_for_end() {
    status=0
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end"
    wait "$pid" || status=$?
}

# The lock file must open under the master password of the list and hold exactly the rows given.
lock_file_holds() {
    local folder=$1 expected=$2
    [ -f "$folder/temp.\$\$\$" ] || fail "no lock file in $folder"
    local rows
    rows=$(printf '%s\n' "$master" | "$cli" export "$folder/temp.\$\$\$" | tr -d '\r') ||
        fail "the lock file does not open"
    [ "$rows" = "$expected" ] || fail "the lock file holds: $rows"
}

header='Account,Username,Password'

for signal in TERM HUP INT; do
    folder="$work/$signal"
    mkdir "$folder"
    start "$folder"
    add_entry bank anna "s3cret $signal"
    kill -"$signal" "$pid"
    wait_for_end
    [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: exit status $status"
    lock_file_holds "$folder" "$header"$'\n'"bank,anna,s3cret $signal"
    echo "SIG$signal: the list is in the lock file"
done

# Started with SIGHUP ignored, as nohup starts it: it stays ignored, and the program runs on.
folder="$work/nohup"
mkdir "$folder"
start "$folder" MainForm unlimited HUP
add_entry bank anna s3cret
kill -HUP "$pid"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "SIGHUP ended a program started with it ignored"
kill -TERM "$pid"
wait_for_end
lock_file_holds "$folder" "$header"$'\n'"bank,anna,s3cret"
echo "SIGHUP ignored at start: ignored"

# A dialog open at that moment: what was added before is kept, the dialog's half-typed entry is not.
folder="$work/dialog"
mkdir "$folder"
start "$folder"
add_entry mail bob hunter2
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+a
timeout 10 xdotool search --sync --onlyvisible --name '^Account$' >/dev/null || fail "no Account dialog"
xdotool type --delay 20 "half"
kill -TERM "$pid"
wait_for_end
[ "$status" -eq 143 ] || fail "SIGTERM during a dialog did not end the program"
lock_file_holds "$folder" "$header"$'\n'"mail,bob,hunter2"
echo "during a dialog: the list is in the lock file"

# The next start in that folder comes up locked and asks for the master password of the lock file.
start "$folder" '^Masterpassword$'
end_at_once
echo "the next start asks for the lock file's master password"

# Nothing changed: no lock file.
folder="$work/unchanged"
mkdir "$folder"
start "$folder"
kill -TERM "$pid"
wait_for_end
[ "$status" -eq 143 ] || fail "SIGTERM without changes did not end the program"
[ ! -e "$folder/temp.\$\$\$" ] || fail "a lock file was written for a list without changes"
echo "without changes: no lock file"

# The lock file cannot be written (no file may grow beyond 0 bytes): the program says so and stays, with its list.
folder="$work/unwritable"
mkdir "$folder"
start "$folder" MainForm 0
add_entry bank anna s3cret
kill -TERM "$pid"
timeout 10 xdotool search --sync --onlyvisible --name '^Fehler' >/dev/null || fail "no error box"
kill -0 "$pid" 2>/dev/null || fail "the program ended although its list could not be kept"
[ ! -e "$folder/temp.\$\$\$" ] || fail "a lock file was left half written"
end_at_once
echo "lock file not writable: the program stays and says why"

# The display goes away (its server ends, as at logout): Qt ends the process through exit(). With a tray host on that
# display the program's tray icon is there as well when it ends; it must not take the list with it.
for tray in without with; do
    folder="$work/display-$tray-tray"
    mkdir "$folder"
    rm -f "$work/display-number"
    mkfifo "$work/display-number"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display-number" 2>"$work/xvfb.log" &
    xserver=$!
    pids+=("$xserver")
    read -r -t 20 number <"$work/display-number" || fail "the second X server did not start"
    if [ "$tray" = with ]; then
        DISPLAY=":$number" trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            >"$work/trayer.log" 2>&1 &
        pids+=($!)
    fi
    DISPLAY=":$number" start "$folder"
    DISPLAY=":$number" add_entry shop carl "pa55 word"
    kill -TERM "$xserver"
    wait "$xserver" 2>/dev/null || true
    wait_for_end
    [ "$status" -ne 0 ] || fail "the program ended with 0 without its display ($tray a tray host)"
    lock_file_holds "$folder" "$header"$'\n'"shop,carl,pa55 word"
    echo "display lost, $tray a tray host: the list is in the lock file"
done
