#!/usr/bin/env bash
# Regenerates the sample model tree in samples/ with the project's own container writer
# (meshfold_sample_maker, built in the release configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache takes paths relative to this checkout and leaves its directory out of the hash, so a
# build in another checkout of the same commit hits what this one cached.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
cmake --preset release > /dev/null
cmake --build --preset release -j "$(nproc)" --target meshfold_sample_maker
rm -rf samples
build/release/client/source/tools/meshfold/meshfold_sample_maker samples samples
