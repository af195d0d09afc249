#!/usr/bin/env bash
# Peak resident memory of the executable (headless) while programs' output
# is reported, each case the median of RUNS starts, beside its floor:
#   idle   the host starting and quitting at once: the floor of every case;
#   whole  one program writes SIZE bytes (300 MB by default) to standard
#          output, reported whole (at most the 64 MB a report holds) to a
#          handler that logs its length and quits;
#   many   PROGRAMS programs (50) started at once, each writing PIECE bytes
#          (1 MB), each reported to a handler; the host quits after the
#          last report. The reports wait for the running "run" handler and
#          then for each other: at most the runner's output budget (8 MB) of
#          their output waits in memory, the rest in temporary files;
#   quiet  the same programs with no handler: their output is never kept,
#          the floor of "many" beside the idle host;
#   unread /usr/bin/yes without a handler for SECONDS seconds.
# Usage: bench/command-output-memory.sh [BUILD_DIR] [SIZE] [SECONDS] [RUNS] [PROGRAMS] [PIECE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
size=${2:-300000000}
seconds=${3:-5}
runs=${4:-5}
programs=${5:-50}
piece=${6:-1048576}
limit=$((64 * 1024 * 1024))
reported=$((size < limit ? size : limit))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"

utility() {  # NAME SCRIPT
  mkdir -p "$work/$1.app/Contents/Resources/Scripts"
  printf '%s\n' "$2" >"$work/$1.app/Contents/Resources/Scripts/main.scpt"
}
# One start: the peak in kB on standard output, the utility's log lines on
# standard error.
start() {  # NAME
  local out
  out=$(env XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" HOME="$work" DBUS_SESSION_BUS_ADDRESS= \
    QUILLET_BACKEND=headless /usr/bin/time -f "peak %M" "$build/bin/quillet" "$work/$1.app" </dev/null 2>&1)
  grep -E "^$1: (got|Command)" <<<"$out" | sort -u >&2 || true
  sed -n 's/^peak //p' <<<"$out"
}
# The median peak of RUNS starts, in kB.
median() {  # NAME
  local peaks=()
  for _ in $(seq "$runs"); do
    peaks+=("$(start "$1" 2>"$work/$1.log")")
  done
  sort -u "$work/$1.log" | sed 's/^/  /' >&2
  printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}
ratio() {  # A B
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

utility Idle "function doRun() return { quit = 1 } end"

utility Whole "function doRun()
  return { command = { commandpath = \"/bin/sh\", handler = \"Big\",
                       argvlist = { \"-c\", \"head -c $size /dev/zero | tr '\\\\\\\\0' a\" } } }
end
function doCommandResultBig(out, err, status)
  quillet.send(\"Debu\", \"gLog\", \"got \" .. #out .. \" bytes, status \" .. tostring(status))
  return { quit = 1 }
end"

many() {  # NAME HANDLER_FIELD
  utility "$1" "local reports, bytes = 0, 0
function doRun()
  for i = 1, $programs do
    quillet.send(\"Cmd_\", \"Run_\", { commandpath = \"/usr/bin/head\", $2
                                     argvlist = { \"-c\", \"$piece\", \"/dev/zero\" } })
  end
  return { quitaftersec = 30 }
end
function doCommandResultPart(out, err, status)
  reports, bytes = reports + 1, bytes + #out
  if reports == $programs then
    quillet.send(\"Debu\", \"gLog\", \"got \" .. reports .. \" reports, \" .. bytes .. \" bytes\")
    return { quit = 1 }
  end
  return {}
end"
}
many Many 'handler = "Part",'
many Quiet ''
# Without a handler nothing tells the end: the host stays 2 s, long after
# the programs are done.
sed -i 's/quitaftersec = 30/quitaftersec = 2/' "$work/Quiet.app/Contents/Resources/Scripts/main.scpt"

utility Unread "function doRun()
  return { command = { commandpath = \"/usr/bin/yes\", name = \"yes\" }, quitaftersec = $seconds }
end
function doQuit() return { terminatecommand = \"*\" } end"

echo "peak RSS, median of $runs starts ($build)"
idle=$(median Idle)
echo "idle (floor)                      $idle kB"
whole=$(median Whole)
echo "whole, $reported bytes reported     $whole kB   peak/reported $(ratio "$whole" $((reported / 1024)))," \
  "(peak-idle)/reported $(ratio $((whole - idle)) $((reported / 1024)))"
quiet=$(median Quiet)
echo "$programs x $piece bytes, no handler  $quiet kB   /idle $(ratio "$quiet" "$idle")"
manyPeak=$(median Many)
# Were every program's output held at once while the reports wait, the idle
# host plus all of it would be the least such a peak could be; with the
# budget, the idle host plus the budget and the report being delivered.
held=$((idle + programs * piece / 1024))
budget=$((8 * 1024))
echo "$programs x $piece bytes, reported    $manyPeak kB   /idle $(ratio "$manyPeak" "$idle")," \
  "/no handler $(ratio "$manyPeak" "$quiet"), /(idle + budget) $(ratio "$manyPeak" $((idle + budget)))," \
  "/(idle + all output) $(ratio "$manyPeak" "$held") (that floor: $held kB)"
unread=$(median Unread)
echo "/usr/bin/yes unread for $seconds s      $unread kB   /idle $(ratio "$unread" "$idle")"
