#!/usr/bin/env bash
# Regenerates the generated seeds of the fuzz corpora with the project's own writers
# (meshfold_fuzz_seed_maker, built in the test configuration). Seeds written by hand and kept
# crash inputs in the corpora are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache takes paths relative to this checkout and leaves its directory out of the hash, so a
# build in another checkout of the same commit hits what this one cached.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
cmake --preset test > /dev/null
cmake --build --preset test -j "$(nproc)" --target meshfold_fuzz_seed_maker
build/test/client/source/tools/meshfold/meshfold_fuzz_seed_maker .
