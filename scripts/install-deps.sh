#!/usr/bin/env bash
# Installs what building, running and testing Tresorix needs on Debian 12; installs nothing that is already there.
# With --package also what building, checking and trying the Debian package needs; with --fuzz what scripts/fuzz.sh
# needs: clang with its libFuzzer runtime and the symbolizer.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6svg6 libgl-dev
    libbenchmark-dev libssl-dev libsodium-dev
    libpcsclite-dev pcscd pcsc-tools vsmartcard-vpcd vsmartcard-vpicc python3-pycryptodome
    xvfb xauth trayer xdotool xclip fonts-dejavu-core dbus-daemon
)
case "${1:-}" in
"") ;;
--package) packages+=(dpkg-dev file lintian desktop-file-utils) ;;
--fuzz) packages+=(clang libclang-rt-14-dev llvm) ;;
*) echo "install-deps: unknown option '$1' (known: --package, --fuzz)" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo; missing: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
