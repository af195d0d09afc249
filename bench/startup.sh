#!/usr/bin/env bash
# Start-up of the executable on the example bundle, to the end of its "run"
# handler: the copy's script quits as soon as "run" has returned.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-20}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R examples/Hello.app "$work/"
cat >> "$work/Hello.app/Contents/Resources/Scripts/main.scpt" <<'LUA'

local benchRun = doRun
function doRun(...)
  local result = benchRun(...)
  result.quit = 1
  return result
end
LUA

export XDG_CONFIG_HOME="$work/config"
total=0
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$build/bin/quillet" "$work/Hello.app" >/dev/null 2>&1
  end=$(date +%s%N)
  total=$((total + end - start))
done
echo "start-up to the end of \"run\": $((total / runs / 1000)) µs mean over $runs runs"
