#!/usr/bin/env bash
# Builds the test configuration (AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# test, then builds the libraries whose tests run threads with ThreadSanitizer and runs those tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache takes paths relative to this checkout and leaves its directory out of the hash, so a
# build in another checkout of the same commit hits what this one cached.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
./scripts/format.sh --check
jobs=$(nproc)
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
