#!/usr/bin/env bash
# Start-up of the headless host on the example bundle: from exec to the end
# of its "run" handler (the copy's script asks to quit from "run", and the
# console's line for the "quit" handler that follows marks the end of "run";
# the quit path's file writes after it are not counted). Beside it, the floor:
# a bare GLib program from exec to its first main-loop turn.
# With "desktop" first: the desktop host in a private session (Xvfb, a
# private session bus, a watcher played by the bench) from exec to its item
# registering with the watcher, beside three floors measured in the same run:
# a bare GLib program to its first bus call (its registration reaching the
# watcher), a program that only opens the X display, and one that only
# starts fontconfig and Pango and lays out a word.
# Usage: bench/startup.sh [desktop] [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = desktop ]; then
  build=${2:-build}
  runs=${3:-5}
  cmake --build "$build" --target quillet_desktop_bench >/dev/null
  exec "$build/bin/quillet_desktop_bench" "$build/bin/quillet" "$build/bin/quillet_gtk_probe" examples/Hello.app \
    startfloor "$build/bin/quillet_floor_bus" startfloor "$build/bin/quillet_floor_x" \
    startfloor "$build/bin/quillet_floor_pango" start "$runs"
fi
build=${1:-build}
runs=${2:-5}
cmake --build "$build" --target quillet quillet_floor_glib >/dev/null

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

XDG_CONFIG_HOME="$work/config" QUILLET_BACKEND=headless python3 - "$build/bin/quillet" "$work/Hello.app" \
  "$build/bin/quillet_floor_glib" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

quillet, bundle, floor, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ)
env.pop("DISPLAY", None)

def time_to(command, marker):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=env)
    elapsed = None
    for line in child.stdout:
        if elapsed is None and line.startswith(marker):
            elapsed = (time.perf_counter() - start) * 1000
    child.wait(timeout=30)
    if elapsed is None:
        sys.exit("no %r from %s" % (marker, command[0]))
    return elapsed

host = sorted(time_to([quillet, bundle], b"handler: doquit()") for _ in range(runs))
bare = sorted(time_to([floor], b"ready") for _ in range(runs))
print("headless start-up, exec to the end of \"run\": median %.1f ms (min %.1f, max %.1f) over %d runs"
      % (statistics.median(host), host[0], host[-1], runs))
print("floor, a bare GLib program from exec to its main loop: median %.1f ms; ratio %.1f"
      % (statistics.median(bare), statistics.median(host) / statistics.median(bare)))
PY
