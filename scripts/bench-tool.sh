#!/usr/bin/env bash
# Benchmark of the whole tool against the bare meshoptimizer calls of its work, on the release
# build. In one run, with rounds that alternate which side goes first:
#
# - models: generated grids of 100,000, 1,000,000 and 4,000,000 triangles (scrambled triangle
#   order). Each round times one whole tool run (the process, as a user starts it) and one
#   meshfold_bare_calls run (the optimiser and codec calls of the same work, timed inside that
#   process). Prints both medians, their ratio, and the tool's peak memory and output size.
# - start-up: a plain process (/bin/true), `meshfold -h` and one conversion of the crate sample,
#   each run many times per round; prints the median time per run.
# - tree: 1,000 small models converted by one tool run in tree mode, against one tool run per
#   model; prints the time per model of each.
# - sections: one model of 16,000, 64,000 and 128,000 sections (one-triangle parts); prints the
#   time of a tool run and its time per section, which stays flat when the cost is linear.
# - deep: tree mode over an empty tree 2,000 folders deep; prints the tool's peak memory.
#
# Usage: scripts/bench-tool.sh [rounds] [parts]   (default 7 rounds, the tree and sections parts
#                                                  run 3; parts: any of models, startup, tree,
#                                                  sections, deep; all)
# BENCH_SIZES="<triangles> ..." picks other model sizes, BENCH_SECTIONS="<sections> ..." other
# section counts.
# MESHFOLD_BIN=<path> times that meshfold executable instead of the one built here (for example
# an older build), against the same yardstick.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache takes paths relative to this checkout and leaves its directory out of the hash, so a
# build in another checkout of the same commit hits what this one cached.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
rounds=${1:-7}
parts=${2:-models startup tree sections deep}
cmake --preset release > /dev/null
cmake --build --preset release -j 4 --target meshfold meshfold_sample_maker meshfold_bare_calls > /dev/null
bin=build/release/client/source/tools/meshfold
tool=$(realpath "${MESHFOLD_BIN:-$bin/meshfold}")
work=build/bench-tool
rm -rf "$work"
mkdir -p "$work/out"

# Microseconds since the epoch.
now() { echo "${EPOCHREALTIME/./}"; }

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs the command `count` times with its output discarded; prints the seconds per run.
per_run() {
  local count=$1
  shift
  local start end
  start=$(now)
  for ((i = 0; i < count; ++i)); do
    "$@" > /dev/null 2>&1 || true
  done
  end=$(now)
  awk -v t=$((end - start)) -v n="$count" 'BEGIN { printf "%.6f", t / n / 1e6 }'
}

echo "meshfold: $tool"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo

if [[ " $parts " == *" models "* ]]; then
echo "== models: whole tool run against the bare meshoptimizer calls ($rounds rounds, medians)"
printf '%-10s %12s %12s %7s %10s %12s\n' triangles tool_s bare_s ratio peak_MiB output_bytes
for triangles in ${BENCH_SIZES:-100000 1000000 4000000}; do
  model="$work/grid$triangles/grid.primitives"
  "$bin/meshfold_sample_maker" grid "$model" "$triangles" > /dev/null
  out="$work/out/grid.geometry"
  # One untimed run of each side reads the model into the page cache and checks both work.
  "$tool" "$model" "$work/out"
  "$bin/meshfold_bare_calls" "$model" > /dev/null
  tool_times=()
  bare_times=()
  for ((round = 0; round < rounds; ++round)); do
    for side in $((round % 2)) $((1 - round % 2)); do
      if [ "$side" -eq 0 ]; then
        rm -f "$out"
        start=$(now)
        "$tool" "$model" "$work/out"
        end=$(now)
        tool_times+=("$(awk -v t=$((end - start)) 'BEGIN { printf "%.6f", t / 1e6 }')")
      else
        read -r seconds _ < <("$bin/meshfold_bare_calls" "$model")
        bare_times+=("$seconds")
      fi
    done
  done
  /usr/bin/time -f '%M' -o "$work/peak.txt" "$tool" "$model" "$work/out"
  tool_median=$(median "${tool_times[@]}")
  bare_median=$(median "${bare_times[@]}")
  printf '%-10s %12.4f %12.4f %7.3f %10.1f %12s\n' "$triangles" "$tool_median" "$bare_median" \
    "$(awk -v a="$tool_median" -v b="$bare_median" 'BEGIN { print a / b }')" \
    "$(awk -v k="$(cat "$work/peak.txt")" 'BEGIN { print k / 1024 }')" "$(stat -c %s "$out")"
  echo "  tool rounds: ${tool_times[*]}"
  echo "  bare rounds: ${bare_times[*]}"
done
echo "  (aim: ratio at most 1.10)"
echo
fi

if [[ " $parts " == *" startup "* ]]; then
echo "== start-up: time per run ($rounds rounds of 100 runs, medians)"
crate_out="$work/out/crate"
mkdir -p "$crate_out"
"$tool" samples/crate/crate.primitives "$crate_out" # the conversion must succeed
true_times=()
help_times=()
crate_times=()
for ((round = 0; round < rounds; ++round)); do
  true_times+=("$(per_run 100 /bin/true)")
  help_times+=("$(per_run 100 "$tool" -h)")
  crate_times+=("$(per_run 100 "$tool" samples/crate/crate.primitives "$crate_out")")
done
for entry in "/bin/true:${true_times[*]}" "meshfold -h:${help_times[*]}" "meshfold crate sample:${crate_times[*]}"; do
  name=${entry%%:*}
  read -r -a times <<< "${entry#*:}"
  printf '%-24s %8.3f ms\n' "$name" "$(awk -v s="$(median "${times[@]}")" 'BEGIN { print s * 1000 }')"
done
echo
fi

if [[ " $parts " == *" tree "* ]]; then
echo "== tree: 1,000 small models (3 rounds, medians)"
tree="$work/tree"
"$bin/meshfold_sample_maker" tree "$tree/models" 1000 > /dev/null
mkdir -p "$tree/out" "$tree/single"
mapfile -t models < <(find "$tree/models" -name '*.primitives' -not -path '*/lods/*' | sort)
"$tool" --tree "$tree/models" "$tree/out" # warms the page cache and checks the tree converts
tree_times=()
single_times=()
floor_times=()
for ((round = 0; round < 3; ++round)); do
  rm -rf "$tree/out" && mkdir -p "$tree/out"
  start=$(now)
  "$tool" --tree "$tree/models" "$tree/out"
  end=$(now)
  tree_times+=("$(awk -v t=$((end - start)) -v n="${#models[@]}" 'BEGIN { printf "%.6f", t / n / 1e6 }')")
  start=$(now)
  for model in "${models[@]}"; do
    "$tool" "$model" "$tree/single"
  done
  end=$(now)
  single_times+=("$(awk -v t=$((end - start)) -v n="${#models[@]}" 'BEGIN { printf "%.6f", t / n / 1e6 }')")
  floor_times+=("$(per_run "${#models[@]}" /bin/true)")
done
printf '%-34s %8.3f ms per model\n' "one tree-mode run" "$(awk -v s="$(median "${tree_times[@]}")" 'BEGIN { print s * 1000 }')"
printf '%-34s %8.3f ms per model\n' "one tool run per model" \
  "$(awk -v s="$(median "${single_times[@]}")" 'BEGIN { print s * 1000 }')"
printf '%-34s %8.3f ms per model\n' "one /bin/true per model" \
  "$(awk -v s="$(median "${floor_times[@]}")" 'BEGIN { print s * 1000 }')"
echo
fi
if [[ " $parts " == *" sections "* ]]; then
echo "== sections: one model of many one-triangle parts (3 rounds, medians)"
printf '%-10s %12s %16s\n' sections tool_s per_section_us
for sections in ${BENCH_SECTIONS:-16000 64000 128000}; do
  model="$work/sections$sections/parts.primitives"
  "$bin/meshfold_sample_maker" sections "$model" "$sections" > /dev/null
  "$tool" "$model" "$work/out" # warms the page cache and checks the model converts
  times=()
  for ((round = 0; round < 3; ++round)); do
    start=$(now)
    "$tool" "$model" "$work/out"
    end=$(now)
    times+=("$(awk -v t=$((end - start)) 'BEGIN { printf "%.6f", t / 1e6 }')")
  done
  seconds=$(median "${times[@]}")
  printf '%-10s %12.4f %16.3f\n' "$sections" "$seconds" "$(awk -v s="$seconds" -v n="$sections" 'BEGIN { print s / n * 1e6 }')"
done
echo
fi

if [[ " $parts " == *" deep "* ]]; then
echo "== deep: tree mode over an empty tree 2,000 folders deep"
deep="$work/deep/S"
mkdir -p "$deep/$(printf 'a/%.0s' $(seq 2000))" "$work/deep/out"
/usr/bin/time -f '%M %e' -o "$work/deep/peak.txt" "$tool" --tree "$deep" "$work/deep/out"
read -r peak seconds < "$work/deep/peak.txt"
printf '%-34s %8.1f MiB, %s s\n' "peak memory" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$seconds"
echo
fi
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
