#!/usr/bin/env bash
# Formats every C++ source of the project in the house style (.clang-format), or with --check
# reports the files that are not formatted and fails. `--check FILE...` checks only those files.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "format: clang-format-14 is not installed (./scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mode=${1:-}
[ "$mode" = "--check" ] && shift
if [ "$mode" = "--check" ] && [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc')
fi
if [ "$mode" = "--check" ]; then
  # clang-format checks the files in batches, several batches at once; a file out of style shows
  # as "FILE:LINE:COLUMN: error: code should be clang-formatted".
  present=()
  for f in "${files[@]}"; do
    [ -f "$f" ] && present+=("$f")
  done
  status=0
  report=""
  if [ ${#present[@]} -gt 0 ]; then
    report=$(printf '%s\0' "${present[@]}" |
      xargs -0 -r -n 40 -P "$(nproc)" "$formatter" --style=file:"$PWD/.clang-format" --dry-run --Werror \
        2>&1 >/dev/null) || status=$?
  fi
  mapfile -t bad < <(printf '%s\n' "$report" |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(error\|warning\): code should be clang-formatted.*/\1/p' | sort -u)
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'format: not in the house style: %s\n' "${bad[@]}" >&2
    echo "format: run ./scripts/format.sh to format the tree" >&2
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$report" >&2
    echo "format: clang-format failed" >&2
    exit 1
  fi
  echo "format: ${#present[@]} files in the house style"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P "$(nproc)" "$formatter" --style=file -i
