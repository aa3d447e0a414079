#!/usr/bin/env bash
# Benchmark of the whole tool: converts a generated model of one million triangles (or the count
# given as the first argument) with the release build and reports wall time and peak memory of
# each of three runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
triangles=${1:-1000000}
cmake --preset release > /dev/null
cmake --build --preset release -j "$(nproc)" --target meshfold meshfold_sample_maker > /dev/null
bin=build/release/client/source/tools/meshfold
work=build/bench-tool
rm -rf "$work"
mkdir -p "$work/out"
"$bin/meshfold_sample_maker" grid "$work/grid.primitives" "$triangles" > /dev/null
echo "model: $triangles triangles, $(stat -c %s "$work/grid.primitives") bytes"
for run in 1 2 3; do
  rm -f "$work/out/grid.geometry"
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$bin/meshfold" "$work/grid.primitives" "$work/out"
  read -r wall kib < "$work/time.txt"
  echo "run $run: wall time ${wall} s, peak memory $((kib / 1024)) MiB ($(stat -c %s "$work/out/grid.geometry") bytes written)"
done
