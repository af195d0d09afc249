#!/usr/bin/env bash
# Wake-ups of an idle desktop host holding 20 hot keys: a bundle whose script
# registers 20 hot keys and sets an idle timer of 10 seconds runs on the
# desktop backend in a private session (Xvfb, a private session bus), and
# the voluntary context switches of all its threads are counted over that
# time, as bench/idle-wakeups.sh does. The idle handler alone accounts for 6
# a minute; the grabs should add none. The floor is the same host with no
# hot key, measured in the same run.
# Usage: bench/hotkey-idle-wakeups.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-60}

work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill -TERM "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

make_bundle() {  # NAME HOTKEYS
  local bundle="$work/$1.app"
  mkdir -p "$bundle/Contents/Resources/Scripts"
  {
    echo 'function doRun()'
    echo '  local keys = {}'
    echo "  for i = 1, $2 do"
    echo '    keys[#keys + 1] = { name = "k" .. i, keycode = 96 + (i % 10), modifierkeylist = { "command", i > 10 and "shift" or "option" } }'
    echo '  end'
    echo '  return { idlesec = 10, hotkeylist = keys }'
    echo 'end'
    echo 'function doIdle() return {} end'
  } > "$bundle/Contents/Resources/Scripts/main.scpt"
}
make_bundle Keys 20
make_bundle None 0

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 10 number <&3
export DISPLAY=":$number"

# Voluntary switches of every thread of the process.
switches() {
  local voluntary=0 v
  for status in /proc/"$1"/task/*/status; do
    v=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$status" 2>/dev/null || echo 0)
    voluntary=$((voluntary + ${v:-0}))
  done
  echo "$voluntary"
}

measure() {  # NAME
  XDG_CONFIG_HOME="$work/config-$1" QUILLET_BACKEND=desktop timeout $((seconds + 30)) \
    dbus-run-session -- "$build/bin/quillet" "$work/$1.app" >"$work/$1.log" 2>&1 &
  local runner=$!
  sleep 3  # start-up is not what is measured
  local pid
  pid=$(pgrep -P "$(pgrep -P "$runner" -f dbus-run-session || echo "$runner")" -f "bin/quillet" | head -1 || true)
  [ -n "$pid" ] || pid=$(pgrep -f "bin/quillet $work/$1.app" | head -1)
  local before after
  before=$(switches "$pid")
  sleep "$seconds"
  after=$(switches "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  echo $((after - before))
}

keys=$(measure Keys)
none=$(measure None)
echo "over ${seconds} s: $keys voluntary context switches with 20 hot keys; floor, no hot key: $none"
if grep -q "hot keys are not available" "$work/Keys.log"; then
  echo "note: $(grep -m1 'hot keys are not available' "$work/Keys.log")"
fi
