#!/usr/bin/env bash
# The desktop backend's figures: start-up to the registered item, a click to
# the changed title, and an idle host's wake-ups and memory.
# Usage: bench/desktop/run.sh [BUILD_DIR] [IDLE_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
idle=${2:-60}
cmake --build "$build" --target quillet_desktop_bench >/dev/null
"$build/bin/quillet_desktop_bench" "$build/bin/quillet" "$build/bin/quillet_gtk_probe" examples/Hello.app \
  start 20 click 50 idle "$idle"
