#!/usr/bin/env bash
# Compiles the libraries with clang for the warnings gcc lacks, builds the test configuration
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test, then builds the libraries
# whose tests run threads with ThreadSanitizer and runs those tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache takes paths relative to this checkout and leaves its directory out of the hash, so a
# build in another checkout of the same commit hits what this one cached.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
./scripts/format.sh --check
jobs=$(nproc)
# The tests make and publish many small files, and a publication syncs its file and folder to disk.
# On a memory file system a sync costs nothing, so the runs take the time of their own work rather
# than of the disk's: their temporary folders go there when the machine has one with room (1 GiB).
shm_free_kib=$(df --output=avail -k /dev/shm 2>/dev/null | tail -n 1 || echo 0)
if [ -w /dev/shm ] && [ "${shm_free_kib:-0}" -ge 1048576 ] 2>/dev/null; then
  test_tmp=$(mktemp -d /dev/shm/meshfold-tests.XXXXXX)
  trap 'rm -rf "$test_tmp"' EXIT
else
  test_tmp=${TMPDIR:-/tmp}
fi
# gcc has no warning for a static object destroyed at exit: clang compiles the libraries once,
# unoptimised and in batches, and refuses one that is not marked as a designed end.
cmake --preset clang
cmake --build --preset clang -j "$jobs"
cmake --preset test
cmake --build --preset test -j "$jobs"
TMPDIR="$test_tmp" ctest --preset test -j "$jobs"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
TMPDIR="$test_tmp" ctest --preset tsan -j "$jobs"
