#!/usr/bin/env bash
# Installs what is missing, builds Tresorix and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRESORIX_BUILD_TESTS=OFF -DTRESORIX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target tresorix scard32 tresorix-card tresorix-cli
exec build/app/tresorix "$@"
