#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what clang-format makes of it with the
# project's .clang-format. Fix with: clang-format -i FILE...
set -euo pipefail
root="${1:?usage: check_format.sh SOURCE_DIR}"
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
else
    mapfile -t files < <(find src tests bench -name '*.c' -o -name '*.h' -o -name '*.cpp')
fi
[ "${#files[@]}" -gt 0 ] || { echo "no C or C++ files found under $root" >&2; exit 1; }
clang-format --dry-run -Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
