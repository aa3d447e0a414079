#!/usr/bin/env bash
# Builds the release configuration, converts the bundled sample model tree (samples/) in tree
# mode and lists the .geometry files it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache takes paths relative to this checkout and leaves its directory out of the hash, so a
# build in another checkout of the same commit hits what this one cached.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
tool=build/release/client/source/tools/meshfold/meshfold
out=build/demo
rm -rf "$out"
mkdir -p "$out"
echo
echo "\$ meshfold --tree --verbose samples $out"
"$tool" --tree --verbose samples "$out"
echo
echo "Written:"
find "$out" -type f -name '*.geometry' | sort | xargs ls -l
