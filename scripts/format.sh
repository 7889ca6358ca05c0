#!/usr/bin/env bash
# Formats every C++ source of the repository with the checked-in .clang-format.
#
#   bash scripts/format.sh           rewrites the files that differ
#   bash scripts/format.sh --check   names the files that differ and fails when there is one
#
# The build's `format` target runs the first form.
set -euo pipefail
cd "$(dirname "$0")/.."

FORMAT="${CLANG_FORMAT:-clang-format}"
command -v "$FORMAT" > /dev/null || { echo "format: no $FORMAT (apt install clang-format)" >&2; exit 1; }

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${1:-}" != "--check" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r "$FORMAT" -i
  exit 0
fi
differ=0
for file in "${files[@]}"; do
  if ! "$FORMAT" "$file" | cmp -s - "$file"; then
    echo "format: $file differs from .clang-format (bash scripts/format.sh rewrites it)"
    differ=$((differ + 1))
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "format: $differ file(s) differ" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format writes them"
