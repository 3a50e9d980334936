#!/usr/bin/env bash
# Fails, naming the lines, when a C++ file differs from what the repository's .clang-format makes
# of it. `check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(find app bench ftp mirror platform shared tests tools \
                          \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
