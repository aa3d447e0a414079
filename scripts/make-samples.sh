#!/usr/bin/env bash
# Regenerates the sample model tree in samples/ with the project's own container writer
# (meshfold_sample_maker, built in the release configuration).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release > /dev/null
cmake --build --preset release -j "$(nproc)" --target meshfold_sample_maker
rm -rf samples
build/release/client/source/tools/meshfold/meshfold_sample_maker samples samples
