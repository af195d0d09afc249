#!/usr/bin/env bash
# Peak resident memory of the executable while a program's output is
# reported: one program writes SIZE bytes (300 MB by default) to standard
# output, reported whole to a handler that logs its length and quits; and a
# program without a handler writes as fast as it can for SECONDS seconds.
# Usage: bench/command-output-memory.sh [BUILD_DIR] [SIZE] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
size=${2:-300000000}
seconds=${3:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"

utility() {  # NAME SCRIPT
  mkdir -p "$work/$1.app/Contents/Resources/Scripts"
  printf '%s\n' "$2" >"$work/$1.app/Contents/Resources/Scripts/main.scpt"
}
peak() {  # NAME
  env XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" HOME="$work" DBUS_SESSION_BUS_ADDRESS= \
    QUILLET_BACKEND=headless /usr/bin/time -f "peak %M kB" "$build/bin/quillet" "$work/$1.app" </dev/null 2>&1 |
    grep -E '^(peak|'"$1"': (got|Command))'
}

utility Whole "function doRun()
  return { command = { commandpath = \"/bin/sh\", handler = \"Big\",
                       argvlist = { \"-c\", \"head -c $size /dev/zero | tr '\\\\\\\\0' a\" } } }
end
function doCommandResultBig(out, err, status)
  quillet.send(\"Debu\", \"gLog\", \"got \" .. #out .. \" bytes, status \" .. tostring(status))
  return { quit = 1 }
end"
echo "== $size bytes reported whole"
peak Whole

utility Unread "function doRun()
  return { command = { commandpath = \"/usr/bin/yes\", name = \"yes\" }, quitaftersec = $seconds }
end
function doQuit() return { terminatecommand = \"*\" } end"
echo "== /usr/bin/yes without a handler for $seconds s"
peak Unread
