#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs them; each prints its ratios, with their goals, at the end.
# Arguments go to every benchmark program (e.g. --benchmark_repetitions=20, --benchmark_filter=Open).
set -euo pipefail
cd "$(dirname "$0")/.."

benches=(BenchDigest BenchVaultImage BenchSealedImage BenchEntryList BenchLock BenchImport BenchStartup)

bash scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTRESORIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target "${benches[@]}" BenchPcsc tresorix-card
for bench in "${benches[@]}"; do
    echo "== $bench"
    "build-bench/bench/$bench" "$@"
done
# The card reader benchmark needs a pcscd of its own with a virtual card, which only root can start here.
if [ "$(id -u)" -eq 0 ] && [ ! -S /run/pcscd/pcscd.comm ]; then
    bash bench/pcsc/with-card.sh build-bench/tools/tresorix-card build-bench/bench/BenchPcsc "$@"
else
    echo "bench: BenchPcsc skipped (needs root and no running pcscd)"
fi
