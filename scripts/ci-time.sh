#!/usr/bin/env bash
# Times the README's test command (./scripts/test.sh) as CI would meet it on a fresh machine of two
# cores: it clones a commit of this repository (default HEAD; committed work only) into a temporary
# directory and runs the test command there, pinned by taskset to two cores, with a private and
# empty compiler cache and none of the machine's ccache configuration. It prints the CPU time
# (user + system, of every process the command started) and the wall time.
#
#   ./scripts/ci-time.sh [COMMIT]
#
# CI_TIME_CORES picks the cores (default: the machine's last two), CI_TIME_KEEP=1 keeps the
# temporary directory (its path is printed), and the command's output goes to its log there.
# CI_TIME_CACHE=DIR uses DIR as the compiler cache instead of an empty one, and keeps it: a second
# run with the same DIR shows how a cache filled by another checkout of the commit serves this one.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
last=$(($(nproc --all) - 1))
cores=${CI_TIME_CORES:-$((last - 1)),$last}

work=$(mktemp -d "${TMPDIR:-/tmp}/meshfold-ci-time.XXXXXX")
if [ "${CI_TIME_KEEP:-0}" != 1 ]; then
  trap 'rm -rf "$work"' EXIT
fi
git clone --quiet --no-checkout "$PWD" "$work/meshfold"
git -C "$work/meshfold" checkout --quiet --detach "$commit"

# A fresh machine's compiler cache: installed, empty, configured by nothing but the project's own
# scripts (an empty configuration file in place of the user's, and a cache directory of its own).
cache=${CI_TIME_CACHE:-$work/ccache}
mkdir -p "$cache"
: >"$work/ccache.conf"
export CCACHE_DIR="$cache" CCACHE_CONFIGPATH="$work/ccache.conf"
ccache --zero-stats >/dev/null

log="$work/test.log"
echo "ci-time: commit $commit in $work/meshfold on cores $cores; log $log"
status=0
(cd "$work/meshfold" &&
  taskset -c "$cores" /usr/bin/time -f '%U %S %e' -o "$work/time" ./scripts/test.sh </dev/null) \
  >"$log" 2>&1 || status=$?
read -r user sys wall < <(tail -n 1 "$work/time") || true
tail -n 5 "$log"
awk -v u="${user:-0}" -v s="${sys:-0}" -v w="${wall:-0}" 'BEGIN {
  printf "ci-time: CPU %.0f s (user %.0f s, system %.0f s), wall %.0f s (%d min %02d s)\n",
         u + s, u, s, w, int(w / 60), int(w) % 60 }'
ccache --show-stats --verbose 2>/dev/null | grep -E 'Hits|Misses|Uncacheable' | head -n 6 || true
if [ "$status" -ne 0 ]; then
  echo "ci-time: the test command failed (exit $status); see the log above" >&2
fi
exit "$status"
