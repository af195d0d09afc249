#!/usr/bin/env bash
# Runs the fuzzer (tests/fuzz) under AddressSanitizer and
# UndefinedBehaviorSanitizer for as long as asked:
#
#   scripts/fuzz.sh SECONDS [SEED]
#
# Builds the fuzz driver of the sanitizer build (build-sanitize/) when it is
# missing or out of date, prints the seed first (a random one when none is
# given) and exits non-zero, naming the seed and the case to replay, when the
# host crashes, a sanitizer reports, or a round hangs. The runs here are of
# intensity 2 (bigger shared tables, a larger budget of commands a round);
# replay a case with the line the driver printed:
#
#   build-sanitize/bin/quillet_fuzz --seed SEED --case CASE --intensity 2 [--alone] [--log]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ] || ! [[ $1 =~ ^[0-9]+$ ]] || { [ $# -eq 2 ] && ! [[ $2 =~ ^[0-9]+$ ]]; }; then
  echo "usage: $0 SECONDS [SEED]" >&2
  exit 2
fi
seconds=$1
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}

if [ ! -f build-sanitize/build.ninja ]; then
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON \
    -DQUILLET_BUILD_BENCH=OFF >/dev/null
fi
nice cmake --build build-sanitize -j "${FUZZ_JOBS:-3}" --target quillet_fuzz >/dev/null

echo "fuzz: seed $seed, $seconds s"
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  nice build-sanitize/bin/quillet_fuzz --seed "$seed" --seconds "$seconds" --intensity 2 || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED with status $status at seed $seed (the line above names the case)" >&2
  exit 1
fi
echo "fuzz: no failure in $seconds s at seed $seed"
