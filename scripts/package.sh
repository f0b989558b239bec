#!/usr/bin/env bash
# Builds the Debian package in build-package/ with Debian's hardening flags; its path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --package >&2
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTRESORIX_BUILD_TESTS=OFF -DTRESORIX_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" >&2
cmake --build build-package --parallel "$(nproc)" >&2
rm -f build-package/tresorix_*.deb
(cd build-package && cpack -G DEB >&2)
ls "$PWD"/build-package/tresorix_*.deb
