#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs them; each prints its ratios at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTRESORIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target BenchDigest BenchVaultImage
for bench in build-bench/bench/BenchDigest build-bench/bench/BenchVaultImage; do
    "$bench" "$@"
done
