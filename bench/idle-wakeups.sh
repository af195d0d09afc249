#!/usr/bin/env bash
# Wake-ups of an idle host: a bundle whose script only sets an idle timer of
# 10 seconds runs for a while, and the context switches of all its threads
# (from /proc/PID/task/*/status) are counted over that time. Every wake-up
# of a sleeping thread ends in one voluntary switch when it sleeps again, so
# their number per minute is the number of wake-ups per minute; the idle
# handler alone accounts for 6.
# Usage: bench/idle-wakeups.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

bundle="$work/Idle.app"
mkdir -p "$bundle/Contents/Resources/Scripts"
cat > "$bundle/Contents/Resources/Scripts/main.scpt" <<'LUA'
ticks = 0
function doRun()
  return { idlesec = 10 }
end
function doIdle()
  ticks = ticks + 1
  return {}
end
LUA

export XDG_CONFIG_HOME="$work/config"
"$build/bin/quillet" "$bundle" >"$work/out.log" 2>&1 &
pid=$!
sleep 2  # start-up is not what is measured

# Voluntary and involuntary switches of every thread of the process.
switches() {
  local voluntary=0 involuntary=0 threads=0 v n
  for status in /proc/"$pid"/task/*/status; do
    v=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$status" 2>/dev/null || echo 0)
    n=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$status" 2>/dev/null || echo 0)
    voluntary=$((voluntary + ${v:-0}))
    involuntary=$((involuntary + ${n:-0}))
    threads=$((threads + 1))
  done
  echo "$voluntary $involuntary $threads"
}

read -r v0 n0 threads0 < <(switches)
sleep "$seconds"
read -r v1 n1 threads1 < <(switches)

voluntary=$((v1 - v0))
involuntary=$((n1 - n0))
echo "threads: $threads0 at the start, $threads1 at the end"
echo "over ${seconds} s: $voluntary voluntary and $involuntary involuntary context switches"
awk -v v="$voluntary" -v s="$seconds" 'BEGIN { printf "wake-ups per minute: %.1f (the idle timer alone: 6)\n", v * 60 / s }'
