#!/usr/bin/env bash
# Installs what is needed, builds the quillet executable and runs the example
# utility with it until you press Ctrl-C. The bundle is copied to build/run/
# first: the host writes the script back when it ends, and that must never
# change the files in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quillet

rm -rf build/run && mkdir -p build/run
cp -R examples/Hello.app build/run/
echo "Running build/run/Hello.app with build/bin/quillet; type \"help\" for the commands, \"quit\" or Ctrl-C to stop it." >&2
exec ./build/bin/quillet build/run/Hello.app
