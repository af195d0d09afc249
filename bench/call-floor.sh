#!/usr/bin/env bash
# The host's handler call beside its floors, in one run: the median of 5
# repetitions of each, and the ratios to each floor of the CPU time and of
# the instructions retired per call (the steadier figure on a busy machine).
# Usage: bench/call-floor.sh [BUILD_DIR] [CPUS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cpus=${2:-2-14}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  taskset -c "$cpus" "$@" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null
}
run "$build/bin/quillet_call_floor_bench" >"$work/floor.json"
run "$build/bin/quillet_bench" --benchmark_filter='^BM_HandlerCall' >"$work/host.json"

python3 - "$work/floor.json" "$work/host.json" <<'PY'
import json, sys

medians = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        medians[b["run_name"]] = dict(b, cpu_ns=b["cpu_time"] * scale)


def instructions(b):
    return b.get("instructions", b.get("user_instructions"))


fresh = medians["BM_CallFloorFreshRecords"]
by_reference = medians["BM_CallFloorRecordsByReference"]
for name, b in medians.items():
    line = (f"{name:38s} {b['cpu_ns'] / 1000:7.3f} us {b['cpu_ns'] / fresh['cpu_ns']:5.2f}x fresh "
            f"{b['cpu_ns'] / by_reference['cpu_ns']:6.1f}x by-ref")
    if instructions(b) is not None and instructions(fresh):
        line += (f" | {instructions(b):8.0f} instr {instructions(b) / instructions(fresh):5.2f}x fresh "
                 f"{instructions(b) / instructions(by_reference):6.1f}x by-ref")
    for key in ("record_entries", "record_tables"):
        if key in b:
            line += f" {key}={int(b[key])}"
    print(line)
PY
