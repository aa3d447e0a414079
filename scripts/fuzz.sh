#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs every harness, or the named ones, for the given time in seconds (default 60), several
# at a time (FUZZ_JOBS, default one per core). FUZZ_RUNS=N also stops a harness after N inputs;
# FUZZ_BUILD_JOBS sets the build's parallelism (default one per core).
#
# A harness fuzzes a work corpus in build/fuzz/work/<name>, seeded from its corpus in the
# repository (<library>/fuzz/corpus/<name>). An input that crashes, leaks, times out or runs out
# of memory is kept in that repository corpus (crash-..., leak-..., timeout-..., oom-...), where
# the test configuration's replay of the harness runs it until the fault is mended. A fatal end of
# the libraries (a critical message, a fatal assertion) is such a crash too. For each harness that
# failed, the line that ended it and the kept input are printed.
# Logs: build/fuzz/logs/<name>.log. Fails when a harness failed.
#
#   ./scripts/fuzz.sh                # every harness for a minute
#   ./scripts/fuzz.sh 1800 codec     # one harness for half an hour
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache takes paths relative to this checkout and leaves its directory out of the hash, so a
# build in another checkout of the same commit hits what this one cached.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds=${1:-60}
shift || true
./scripts/install-deps.sh
cmake --preset fuzz > /dev/null

fuzzers=build/fuzz/fuzzers
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for corpus_file in "$fuzzers"/*.corpus; do
    names+=("$(basename "$corpus_file" .corpus)")
  done
fi
targets=()
for name in "${names[@]}"; do
  if [ ! -f "$fuzzers/$name.corpus" ]; then
    echo "fuzz: no harness named $name" >&2
    exit 2
  fi
  targets+=("fuzz_$name")
done
jobs=${FUZZ_JOBS:-$(nproc)}
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

mkdir -p build/fuzz/logs
run_one() {
  local name=$1 corpus work log
  corpus=$(cat "$fuzzers/$name.corpus")
  work=build/fuzz/work/$name
  log=build/fuzz/logs/$name.log
  mkdir -p "$work" "$corpus"
  local runs=()
  if [ -n "${FUZZ_RUNS:-}" ]; then
    runs=(-runs="$FUZZ_RUNS")
  fi
  local status=0
  "$fuzzers/fuzz_$name" -max_total_time="$seconds" "${runs[@]}" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$corpus/" "$work" "$corpus" > "$log" 2>&1 || status=$?
  local executions speed coverage
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
  printf '%-20s status %s, %s executions, %s exec/s, %s\n' "$name" "$status" "${executions:-?}" "${speed:-?}" \
    "${coverage:-no coverage line}"
  if [ "$status" -ne 0 ]; then
    # What ended the run (a library's fatal end, a sanitizer's report or libFuzzer's own), and
    # the input it kept.
    local cause kept
    cause=$(grep -m 1 -E '^meshfold fuzz: fatal end|^==[0-9]+==ERROR|^SUMMARY|ERROR: libFuzzer' "$log" || true)
    kept=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    printf '%-20s   ended on: %s\n' "$name" "${cause:-see $log}"
    printf '%-20s   kept input: %s\n' "$name" "${kept:-none (see $log)}"
  fi
  return "$status"
}

failed=0
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a harness failed; its input is kept in its corpus and its log in build/fuzz/logs" >&2
fi
exit "$failed"
