#!/usr/bin/env bash
# Installs what is needed, builds the quillet executable and runs the example
# utility with it until it quits or you press Ctrl-C. On a desktop the item
# goes into the panel; without one the terminal shows it and takes commands. The bundle is copied to build/run/
# first: the host writes the script back when it ends, and that must never
# change the files in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quillet

rm -rf build/run && mkdir -p build/run
cp -R examples/Hello.app build/run/
if [ -n "${DISPLAY:-}" ] && [ "${QUILLET_BACKEND:-}" != "headless" ]; then
  echo "Running build/run/Hello.app with build/bin/quillet: its clock is in the panel's tray area; choose \"Quit\" from its menu or press Ctrl-C to stop it." >&2
else
  echo "Running build/run/Hello.app with build/bin/quillet; type \"help\" for the commands, \"quit\" or Ctrl-C to stop it." >&2
fi
exec ./build/bin/quillet build/run/Hello.app
