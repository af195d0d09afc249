#!/usr/bin/env bash
# Installs what is needed, builds Quillet and runs the example utility
# through its scenario. The bundle is copied first, so the run never changes
# the files in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quillet-scenario

rm -rf build/run && mkdir -p build/run
cp -R examples/Hello.app build/run/
./build/bin/quillet-scenario build/run/Hello.app
