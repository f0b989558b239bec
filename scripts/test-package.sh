#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (errors fail), installs it on this machine with apt-get, tries the
# installed programs as a user would and removes the package again. Needs root, or sudo; it changes the system's
# packages, which is why scripts/test.sh runs it only in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
passed=0
pass() {
    passed=$((passed + 1))
    echo "test-package: $*"
}
fail() {
    echo "test-package: FAILED: $*" >&2
    echo "test-package: $passed passed, 1 failed"
    exit 1
}
deb=$(bash scripts/package.sh | tail -n 1)
echo "test-package: $deb"

lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"
pass "lintian reports no errors"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ ! -e "$work/aside/SCARD32.DLL" ] || "${sudo[@]}" mv "$work/aside/SCARD32.DLL" /usr/lib/tresorix/
    if dpkg-query -W -f='${Status}' tresorix 2>/dev/null | grep -q 'install ok installed'; then
        "${sudo[@]}" apt-get purge -y -qq tresorix >/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "test-package: apt-get install $deb"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$deb" >/dev/null

for file in /usr/bin/tresorix /usr/bin/tresorix-cli /usr/bin/tresorix-card /usr/lib/tresorix/SCARD32.DLL \
    /usr/share/applications/tresorix.desktop /usr/share/icons/hicolor/scalable/apps/tresorix.svg \
    /usr/share/man/man1/tresorix.1.gz /usr/share/man/man1/tresorix-cli.1.gz /usr/share/man/man1/tresorix-card.1.gz; do
    [ -e "$file" ] || fail "$file is not installed"
done
pass "installed: the programs, the reader library, the desktop entry, the icon and the manual pages"
desktop-file-validate /usr/share/applications/tresorix.desktop || fail "the desktop entry does not validate"
pass "the desktop entry validates"

# The command line tool on a key file.
cd "$work"
export XDG_DATA_HOME="$work/data"
printf 'Account,Username,Password\r\nMail,anna,s3cret\r\n' >in.csv
printf 'pw\npw\n' | /usr/bin/tresorix-cli import in.csv vault.key
printf 'pw\n' | /usr/bin/tresorix-cli check vault.key || fail "tresorix-cli check does not open its own key file"
[ "$(printf 'pw\n' | /usr/bin/tresorix-cli export vault.key)" = "$(cat in.csv)" ] || fail "the exported entries differ"
pass "tresorix-cli made, checked and exported a key file"
printf 'pw\n' | /usr/bin/tresorix-cli protect vault.key || fail "tresorix-cli protect failed"
[ "$(head -c 8 vault.key)" = TRESORIX ] || fail "tresorix-cli protect wrote no protected key file"
[ "$(printf 'pw\n' | /usr/bin/tresorix-cli export vault.key)" = "$(cat in.csv)" ] || fail "the protected key file's entries differ"
pass "tresorix-cli protected the key file and exported it again"

# The window on a virtual display whose screen Xvfb keeps in a file (XWD format), so that its pixels can be read.
mkdir screen
mkfifo display
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$work/screen" -nolisten tcp 3>display 2>xvfb.log &
pids+=($!)
read -r -t 20 number <display || fail "Xvfb did not start: $(cat xvfb.log)"
export DISPLAY=":$number"

# How many pixels of the screen have the colour (RRGGBB in hexadecimal).
pixels() {
    perl -e '
        open(my $in, "<:raw", $ARGV[0]) or die "$ARGV[0]: $!";
        local $/; my $dump = <$in>;
        my ($header, $width, $height, $order, $line, $colours) = (unpack("N25", $dump))[0, 4, 5, 7, 12, 19];
        my $start = $header + 12 * $colours;
        my $count = 0;
        for my $y (0 .. $height - 1) {
            $count += grep { ($_ & 0xFFFFFF) == hex($ARGV[1]) }
                unpack(($order ? "N" : "V") . $width, substr($dump, $start + $y * $line, 4 * $width));
        }
        print "$count\n";' "$work/screen/Xvfb_screen0" "$1"
}

# Starts the installed program, waits for its window and gives the status line time to settle; stops it again.
start_window() {
    /usr/bin/tresorix >tresorix.log 2>&1 &
    window_pid=$!
    pids+=($window_pid)
    timeout 30 xdotool search --sync --name MainForm >/dev/null || fail "no window appeared: $(cat tresorix.log)"
}
stop_window() {
    kill "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
}

# A card in the virtual terminal: with the reader library found, the status lamp turns green ("SmartCard ready...").
/usr/bin/tresorix-card create mine
/usr/bin/tresorix-card insert mine
start_window
for _ in $(seq 1 100); do
    [ "$(pixels 00ff00)" -ge 16 ] && break
    sleep 0.1
done
[ "$(pixels 00ff00)" -ge 16 ] || fail "the status lamp does not show a ready card"
grep -q ' /usr/lib/tresorix/SCARD32.DLL$' "/proc/$window_pid/maps" || fail "the installed reader library is not loaded"
pass "the installed tresorix found /usr/lib/tresorix/SCARD32.DLL and a ready card"
xdotool search --name MainForm windowfocus --sync key --clearmodifiers alt+x
for _ in $(seq 1 100); do
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$window_pid" 2>/dev/null && fail "E&xit did not end the program"
wait "$window_pid" || fail "the program ended with status $?"
pass "E&xit ended it cleanly"

# Without the library the lamp stays hidden: no colour of the lamp anywhere on the screen. (Set aside out of the
# current folder, where the program would look for it too.)
mkdir aside
"${sudo[@]}" mv /usr/lib/tresorix/SCARD32.DLL aside/
start_window
sleep 3
for colour in ff0000 ffff00 00ff00 0000ff; do
    [ "$(pixels $colour)" -eq 0 ] || fail "a lamp shows without the reader library"
done
stop_window
"${sudo[@]}" mv aside/SCARD32.DLL /usr/lib/tresorix/
pass "without the library the lamp stays hidden"

"${sudo[@]}" apt-get purge -y -qq tresorix >/dev/null
[ ! -e /usr/bin/tresorix ] && [ ! -e /usr/lib/tresorix ] || fail "the package left files behind"
pass "removed, nothing left behind"
echo "test-package: $passed passed, 0 failed"
