#!/usr/bin/env bash
# Builds the release configuration and runs the tool on the bundled sample model.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
tool=build/release/client/source/tools/meshfold/meshfold
if [ ! -x "$tool" ]; then
  echo "Built the libraries; the meshfold executable is not part of the build yet."
  exit 0
fi
out=build/demo
rm -rf "$out"
"$tool" --verbose samples/box/box.primitives "$out"
ls -l "$out"
