#!/usr/bin/env bash
# Checks (or, with --fix, applies) the formatting of the tree, then runs
# clang-tidy over Quillet's own sources with the build's compile commands.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi

if [ ! -f build/compile_commands.json ]; then
  cmake -S . -B build -G Ninja >/dev/null
fi
mapfile -t sources < <(git ls-files 'Brindle/*.cpp' 'Library/*.cpp' 'Platform/*.cpp' 'ScriptEngine/*.cpp')
clang-tidy -p build --quiet "${sources[@]}"
