#!/usr/bin/env bash
# Runs clang-tidy-14 with the project's chosen checks (.clang-tidy) over every source of the
# release configuration and prints each finding once. An argument narrows the files (a regex).
# LINT_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release > /dev/null
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
"$runner" -quiet -clang-tidy-binary "$(command -v clang-tidy-14)" -p build/release \
  -j "${LINT_JOBS:-$(nproc)}" "${1:-$PWD/(client|doRire)/}" 2>/dev/null |
  sed 's/\x1b\[[0-9;]*m//g' | grep -E '^/.*: (warning|error):' | sed "s|^$PWD/||" | sort -u
