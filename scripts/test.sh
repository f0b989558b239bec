#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite without a display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTRESORIX_WERROR=ON -DTRESORIX_SANITIZE=ON >/dev/null
cmake --build build-test --parallel "$(nproc)"

# Each test's environment (offscreen platform, sanitizer options) is set where it is registered.
ctest --test-dir build-test --output-on-failure --parallel "$(nproc)"
