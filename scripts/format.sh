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
  bad=()
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ! "$formatter" --style=file:"$PWD/.clang-format" "$f" | cmp -s - "$f"; then
      bad+=("$f")
    fi
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'format: not in the house style: %s\n' "${bad[@]}" >&2
    echo "format: run ./scripts/format.sh to format the tree" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files in the house style"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P "$(nproc)" "$formatter" --style=file -i
