#!/usr/bin/env bash
# Runs the fuzz driver twice with the same arguments and fails unless both
# runs end with the same summary line (its digest covers every log line).
#   same-twice.sh PROGRAM ARGUMENTS...
set -euo pipefail
first=$("$@" | tail -n 1)
second=$("$@" | tail -n 1)
echo "$first"
echo "$second"
if [ "$first" != "$second" ]; then
  echo "the two runs differ" >&2
  exit 1
fi
