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

# CI (root on a clean machine) also builds the Debian package, checks it with lintian, installs it, tries the installed
# programs and removes it again. Elsewhere that is scripts/test-package.sh, run on purpose: it installs a system
# package (TRESORIX_PACKAGE_TEST=1 makes this script run it too).
if [ -n "${CI:-}" ] || [ "${TRESORIX_PACKAGE_TEST:-}" = 1 ]; then
    bash scripts/test-package.sh
fi
