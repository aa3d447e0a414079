#!/usr/bin/env bash
# The format check accepts a file in the house style and refuses one indented with tabs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int f(int x) {\n    if (x > 0) {\n        return 1;\n    }\n    return 0;\n}\n' > "$work/good.cpp"
printf 'int f(int x) {\n\tif (x > 0) {\n\t\treturn 1;\n\t}\n\treturn 0;\n}\n' > "$work/tabs.cpp"
"$root/scripts/format.sh" --check "$work/good.cpp"
if "$root/scripts/format.sh" --check "$work/tabs.cpp" 2> "$work/err"; then
  echo "a tab-indented file passed the format check" >&2
  exit 1
fi
grep -q "run ./scripts/format.sh" "$work/err"
echo "format check: ok"
