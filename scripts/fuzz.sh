#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang in build-fuzz/ and runs each for SECONDS (default 300), one
# after the other (or with --together all at once), at the lowest priority.
# Usage: scripts/fuzz.sh [--together] [SECONDS] [HARNESS...] (default: all harnesses).
#
# Each run starts from the seed corpus and the past findings in the tree and from the corpus that earlier runs kept,
# in $TRESORIX_FUZZ_CORPUS/NAME (default ~/.cache/tresorix/fuzz-corpus/NAME); inputs that reach new code are merged
# into that corpus afterwards. A finding ends its harness's run and lands in build-fuzz/findings/NAME/: reduce it
# (FuzzNAME -minimize_crash=1 -runs=100000 FILE), put it in tests/fuzz/crashes/NAME/, fix the fault. The script
# exits non-zero when any harness found something.
set -euo pipefail
cd "$(dirname "$0")/.."

together=false
if [ "${1:-}" = --together ]; then
    together=true
    shift
fi
seconds=${1:-300}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(EntryText VaultImage CardImage SealedKeyFile CsvImport Cp1252 CardReplies)
kept=$(realpath -m "${TRESORIX_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/tresorix/fuzz-corpus}")

bash scripts/install-deps.sh --fuzz
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTRESORIX_FUZZ=ON -DTRESORIX_SANITIZE=ON -DTRESORIX_BUILD_TESTS=OFF -DTRESORIX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target "${harnesses[@]/#/Fuzz}" >/dev/null

export QT_QPA_PLATFORM=offscreen
# A quarantine of 16 MiB still holds every block an input frees while the input runs; the default 256 MiB sent each
# run through fresh pages and made the harnesses a third slower.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:quarantine_size_mb=16
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0

# Runs one harness; its status file says whether it found something.
fuzz_one() {
    local name=$1
    local harness=build-fuzz/tests/fuzz/Fuzz$name
    local work=build-fuzz/work/$name
    local findings=build-fuzz/findings/$name
    local log=build-fuzz/logs/$name.log
    rm -rf "$work"
    mkdir -p "$work" "$findings" "$kept/$name" "$(dirname "$log")"
    echo "fuzz: $name for $seconds s (log: $log)"
    local status=0
    nice -n 19 "$harness" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$PWD/$findings/" "$PWD/$work" "$kept/$name" "$PWD/tests/fuzz/corpus/$name" \
        "$PWD/tests/fuzz/crashes/$name" >"$log" 2>&1 || status=$?
    # New inputs go to the kept corpus, only those that add coverage to it.
    nice -n 19 "$harness" -merge=1 "$kept/$name" "$PWD/$work" >>"$log.merge" 2>&1 || true
    echo "$status" >"build-fuzz/logs/$name.status"
}

report_one() {
    local name=$1
    local log=build-fuzz/logs/$name.log
    echo "fuzz: $name"
    grep -E '^#[0-9]+ +DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" |
        sed 's/^/    /' || true
    local status
    status=$(cat "build-fuzz/logs/$name.status")
    # libFuzzer ends with 72 when it is interrupted (SIGINT, SIGTERM): that run was cut short and found nothing.
    if [ "$status" -eq 72 ] && [ -z "$(ls -A "build-fuzz/findings/$name")" ]; then
        echo "fuzz: $name was interrupted before its time; no finding"
    elif [ "$status" -ne 0 ]; then
        failed+=("$name")
        echo "fuzz: $name FOUND SOMETHING (exit $status): see $log; the input is in build-fuzz/findings/$name/:"
        ls -1 "build-fuzz/findings/$name" | sed 's/^/    /'
    fi
}

# One after the other, or with --together all at the same time (a long run on a machine with cores to spare).
for name in "${harnesses[@]}"; do
    if $together; then
        fuzz_one "$name" &
    else
        fuzz_one "$name"
    fi
done
wait
failed=()
for name in "${harnesses[@]}"; do
    report_one "$name"
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
echo "fuzz: no findings"
