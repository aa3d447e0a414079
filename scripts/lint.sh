#!/usr/bin/env bash
# Runs clang-tidy-14 with the project's chosen checks (.clang-tidy) over every source of the
# release configuration (as the lint preset builds it: one compile command per source, without
# unity batches or precompiled headers) and prints each finding once. An argument narrows the
# files (a regex).
# LINT_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset lint > /dev/null
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
"$runner" -quiet -clang-tidy-binary "$(command -v clang-tidy-14)" -p build/lint \
  -j "${LINT_JOBS:-$(nproc)}" "${1:-$PWD/(client|doRire)/}" 2>/dev/null |
  sed 's/\x1b\[[0-9;]*m//g' | grep -E '^/.*: (warning|error):' | sed "s|^$PWD/||" | sort -u
