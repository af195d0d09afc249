#!/usr/bin/env bash
# Checks (or, with --fix, applies) the formatting of the tree, then runs
# clang-tidy over Quillet's own sources, one process per core, with the
# compile commands of a Release configuration (build-release/, configured
# here when missing: configuring writes them, nothing needs to be built).
# Exits non-zero on any formatting difference or clang-tidy finding.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tree's path as a regular expression, for run-clang-tidy's file filter.
root=$(pwd | sed 's/[][\\.*^$+?(){}|]/\\&/g')

mapfile -t files < <(git ls-files '*.cpp' '*.h')
format_status=0
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}" || format_status=$?
fi

run_clang_tidy=""
for candidate in run-clang-tidy run-clang-tidy-14 run-clang-tidy-15 run-clang-tidy-16; do
  if command -v "$candidate" >/dev/null 2>&1; then
    run_clang_tidy=$candidate
    break
  fi
done
if [ -z "$run_clang_tidy" ]; then
  echo "check-style: run-clang-tidy is missing (Debian's clang-tidy package has it)" >&2
  exit 1
fi

if [ ! -f build-release/compile_commands.json ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_WERROR=ON >/dev/null
fi

# run-clang-tidy prints each command line it runs; only the findings are
# worth reading.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
tidy_status=0
"$run_clang_tidy" -clang-tidy-binary "$(command -v clang-tidy)" -p build-release -j "${QUILLET_JOBS:-$(nproc)}" -quiet \
  "^${root}/(Brindle|Library|Platform|ScriptEngine)/.*\\.cpp\$" >"$tidy_log" 2>&1 || tidy_status=$?
grep -v -E -e '^[^ ]*clang-tidy ' -e '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$tidy_log" || true

if [ "$format_status" -ne 0 ]; then
  echo "check-style: clang-format found differences (scripts/check-style.sh --fix applies them)" >&2
fi
if [ "$tidy_status" -ne 0 ]; then
  echo "check-style: clang-tidy found errors" >&2
fi
[ "$format_status" -eq 0 ] && [ "$tidy_status" -eq 0 ]
