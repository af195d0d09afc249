#!/usr/bin/env bash
# Installs what is needed, builds Quillet twice (a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both;
# then builds the host's test program with ThreadSanitizer and runs the tests
# of the code that works on threads of its own (the command runner and the
# image fetchers), of the event gate the command reports pass, and of the
# timers beside them.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# QUILLET_JOBS caps the parallel jobs (default: the processors this process may use).
jobs=${QUILLET_JOBS:-$(nproc)}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=$werror
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON \
  -DQUILLET_BUILD_BENCH=OFF -DQUILLET_WERROR=$werror
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_SANITIZE=thread \
  -DQUILLET_BUILD_BENCH=OFF -DQUILLET_WERROR=$werror
cmake --build build-tsan -j "$jobs" --target brindle_tests platform_tests
# ThreadSanitizer's shadow memory needs a fixed layout, which full address
# space randomisation on recent kernels breaks: run without it when we can.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${no_aslr[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(CommandRunner|Timers|DelayedHandlers|EventGate|EventSources|Scenarios/EventGate|Sources/EventSources|RemoteImageTest|SubprocessOutput)'
