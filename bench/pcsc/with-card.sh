#!/usr/bin/env bash
# Runs a command with a real pcscd (foreground, its own process id), the virtual reader of vsmartcard-vpcd on free
# ports and the virtual ISO 7816 card in "Virtual PCD 00 01" with an 8192-byte vault file made by tresorix-card;
# stops the card and the daemon by their process ids afterwards. Needs root and scripts/install-deps.sh.
#   bench/pcsc/with-card.sh TRESORIX-CARD COMMAND [ARGUMENTS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
card_tool="$1"
shift
[ -S /run/pcscd/pcscd.comm ] && { echo "with-card: a pcscd is running already; stop it first" >&2; exit 1; }

work="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("", 0)); print(s.getsockname()[1] & ~1)')"
mkdir "$work/readers"
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x%x\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID 0x%x\n' \
    "$port" "$port" >"$work/readers/vpcd"

pcscd_pid= card_pid=
stop() { local p=$1; [ -n "$p" ] || return 0; kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; }
cleanup() { stop "$card_pid"; stop "$pcscd_pid"; rm -rf "$work"; }
trap cleanup EXIT

pcscd -f -i -c "$work/readers" >"$work/pcscd.log" 2>&1 &
pcscd_pid=$!
for _ in $(seq 100); do [ -S /run/pcscd/pcscd.comm ] && break; sleep 0.1; done
TRESORIX_VICC_STATE="$work/card.state" /usr/bin/python3 "$here/../../tests/pcsc/vicc-ci.py" -t iso7816 \
    -H 127.0.0.1 -P $((port + 1)) >"$work/vicc.log" 2>&1 </dev/null &
card_pid=$!
for _ in $(seq 100); do "$card_tool" format --reader "Virtual PCD 00 01" --size 8192 >/dev/null 2>&1 && break; sleep 0.1; done
"$@"
