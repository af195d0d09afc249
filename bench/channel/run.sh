#!/usr/bin/env bash
# The command channel in figures, each the median of 5 repetitions:
#   - the Send method call alone beside a bare GDBus method call to a trivial
#     object of the same program (quillet_channel_bench), and their ratio;
#   - quillet-send of a trivial command as a whole process (start, bus
#     connection, call, reply, exit) beside `gdbus call` of the running
#     host's Peer.Ping (a whole process that makes one bus call);
#   - a second start of the bundle with a file, from its start to the first
#     copy's "doOpenFile" beginning (its first line on the log).
# All on a private session bus, with a headless host.
# Usage: bench/channel/run.sh [BUILD_DIR] [CPUS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cpus=${2:-2-14}

taskset -c "$cpus" "$build/bin/quillet_channel_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null >"${TMPDIR:-/tmp}/channel-bench.$$.json"

python3 - "$build" "$cpus" "${TMPDIR:-/tmp}/channel-bench.$$.json" <<'PY'
import json, os, statistics, subprocess, sys, tempfile, time

build, cpus, report = sys.argv[1], sys.argv[2], sys.argv[3]
medians = {b["run_name"]: b["cpu_time"] for b in json.load(open(report))["benchmarks"]
           if b.get("aggregate_name") == "median"}
os.unlink(report)
floor, send = medians["BM_BareBusMethodCall"], medians["BM_SendMethodCall"]
print(f"bare GDBus method call (floor)   {floor:8.1f} us")
print(f"Send method call                 {send:8.1f} us  {send / floor:5.2f}x floor")

work = tempfile.mkdtemp()
bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                       stdout=subprocess.PIPE, text=True)
address = bus.stdout.readline().strip()
env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, HOME=work, XDG_CONFIG_HOME=work + "/config",
           XDG_DATA_HOME=work + "/data", XDG_RUNTIME_DIR=work)
env.pop("DISPLAY", None)
bundle = work + "/Bench.app"
os.makedirs(bundle + "/Contents/Resources/Scripts")
open(bundle + "/Contents/Info.plist", "w").write(
    '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>'
    '<string>org.quillet.bench.channel</string></dict></plist>')
open(bundle + "/Contents/Resources/Scripts/main.scpt", "w").write(
    'function doRun() quillet.send("Debu", "gLog", "started") end\n'
    'function doOpenFile(paths) quillet.send("Debu", "gLog", "opened") end\n')
quillet = os.path.abspath(build + "/bin/quillet")
host = subprocess.Popen(["taskset", "-c", cpus, quillet, bundle], env=env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.PIPE, text=True)


def wait_for(word, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = host.stderr.readline()
        if word in line:
            return time.monotonic()
    raise SystemExit(f"the host never logged {word!r}")


wait_for("started")
runs = 20


def per_process(argv):
    medians = []
    for _ in range(5):
        start = time.monotonic()
        for _ in range(runs):
            subprocess.run(["taskset", "-c", cpus] + argv, env=env, check=True, stdout=subprocess.DEVNULL)
        medians.append((time.monotonic() - start) / runs * 1000)
    return statistics.median(medians)


ping = per_process(["gdbus", "call", "--session", "--dest", "org.quillet.bench.channel", "--object-path",
                    "/org/quillet/Host", "--method", "org.freedesktop.DBus.Peer.Ping"])
sent = per_process([os.path.abspath(build + "/bin/quillet-send"), "org.quillet.bench.channel", "Dict", "GetV",
                    "x"])
print(f"gdbus call Peer.Ping, process    {ping:8.2f} ms (floor)")
print(f"quillet-send, whole process      {sent:8.2f} ms  {sent / ping:5.2f}x floor")

a = work + "/a.txt"
open(a, "w").write("a")
opens = []
for _ in range(5):
    start = time.monotonic()
    subprocess.run(["taskset", "-c", cpus, quillet, bundle, a], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    opens.append((wait_for("opened") - start) * 1000)
second = statistics.median(opens)
print(f"second start to doOpenFile       {second:8.2f} ms  {second / ping:5.2f}x floor")
host.terminate()
host.wait(20)
bus.terminate()
bus.wait(20)
PY
