#!/usr/bin/env bash
# The desktop backend's figures: start-up to the registered item, a click to
# the changed title, an idle host's wake-ups and memory, the idle host's
# VmRSS and Private_Dirty beside a bare GLib and a bare GTK program, and the
# handler call on the desktop parts beside the sim one (medians of 5, X
# requests per call), and accessibility over AT-SPI beside one raw call.
# Usage: bench/desktop/run.sh [BUILD_DIR] [IDLE_SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
idle=${2:-60}
runs=${3:-5}
cmake --build "$build" --target quillet_desktop_bench quillet_desktop_handler_bench >/dev/null
"$build/bin/quillet_desktop_bench" "$build/bin/quillet" "$build/bin/quillet_gtk_probe" examples/Hello.app \
  floor "$build/bin/quillet_floor_glib" floor "$build/bin/quillet_floor_gtk" \
  start "$runs" memory "$runs" click 50 idle "$idle"
"$build/bin/quillet_desktop_handler_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
cmake --build "$build" --target quillet_accessibility_bench >/dev/null
"$build/bin/quillet_accessibility_bench" "$build/bin/atspi_test_app"
