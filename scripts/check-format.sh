#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format; lists the files that
# do not. scripts/check-format.sh --fix rewrites them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format for all files: starting it once per file costs more
# than the check itself. It names each file off the format in its errors.
status=0
report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1 >/dev/null) || status=$?
mapfile -t bad < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ $status -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  echo "clang-format failed:" >&2
  echo "$report" >&2
  exit 1
fi
if [ ${#bad[@]} -ne 0 ]; then
  echo "not formatted as .clang-format says (scripts/check-format.sh --fix mends them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
