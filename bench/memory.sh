#!/usr/bin/env bash
# Memory of the idle headless host with the example's item and menu: VmRSS
# and Private_Dirty from /proc/PID/smaps_rollup 2 s after the item's menu is
# shown, no handler running, the median of RUNS starts; beside it the floor,
# a bare GLib program idle in its main loop. bench/desktop/run.sh measures
# the desktop host the same way.
# Usage: bench/memory.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
cmake --build "$build" --target quillet quillet_floor_glib >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R examples/Hello.app "$work/"

XDG_CONFIG_HOME="$work/config" QUILLET_BACKEND=headless python3 - "$build/bin/quillet" "$work/Hello.app" \
  "$build/bin/quillet_floor_glib" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

quillet, bundle, floor, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ)
env.pop("DISPLAY", None)

def rollup(pid):
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as status:
        for line in status:
            parts = line.split()
            if len(parts) >= 3 and parts[-1] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return fields["Rss"] / 1024, fields["Private_Dirty"] / 1024

def idle_memory(command, marker):
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    for line in child.stdout:
        if line.startswith(marker):
            break
    else:
        sys.exit("no %r from %s" % (marker, command[0]))
    time.sleep(2)
    figures = rollup(child.pid)
    child.terminate()
    child.communicate(timeout=30)
    return figures

def report(what, samples):
    rss = statistics.median(s[0] for s in samples)
    dirty = statistics.median(s[1] for s in samples)
    print("%s: RSS median %.1f MB, private dirty median %.1f MB over %d runs" % (what, rss, dirty, len(samples)))
    return rss, dirty

host = report("idle headless host with an item and a menu",
              [idle_memory([quillet, bundle], b"item: menu") for _ in range(runs)])
bare = report("floor, a bare GLib program idle in its main loop",
              [idle_memory([floor, "stay"], b"ready") for _ in range(runs)])
print("ratios to the floor: RSS %.1f, private dirty %.1f" % (host[0] / bare[0], host[1] / bare[1]))
PY
