#!/usr/bin/env bash
# The host's handler call beside its floors, in one run: the median of 5
# repetitions of each, and the host call's ratio to each floor (CPU time).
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
counters = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        medians[name] = b["cpu_time"] * scale
        counters[name] = {k: v for k, v in b.items() if k.startswith("record_")}

fresh = medians["BM_CallFloorFreshRecords"]
by_reference = medians["BM_CallFloorRecordsByReference"]
for name, ns in medians.items():
    extra = "".join(f"  {k}={int(v)}" for k, v in counters[name].items())
    print(f"{name:45s} {ns / 1000:8.3f} us  {ns / fresh:6.2f}x fresh floor  "
          f"{ns / by_reference:8.1f}x by-reference floor{extra}")
PY
