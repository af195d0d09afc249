#!/usr/bin/env bash
# Fails, naming file and line, on a project include that points against the
# layering:
#
#   Library/  <-  ScriptEngine/  <-  Brindle/  ->  Platform/ (interfaces)  <-  Platform/<backend>/
#
# Only quoted includes of the project's own folders count; system and
# third-party headers ("lua.h", <glib.h>) are not the layering's business.
#
#   check-includes.sh [ROOT]     check the tree at ROOT (default: this repository)
#   check-includes.sh --self-test
set -euo pipefail

# Whether `target` (a path from the root, as included) may be included from a
# file under `layer`. The layers are the folder the file is in, with the
# tests of a layer allowed what the layer is plus the shared test helpers.
allowed() {
  local layer=$1 target=$2
  case $layer in
    Library) [[ $target == Library/* ]] ;;
    ScriptEngine) [[ $target == Library/* || $target == ScriptEngine/* ]] ;;
    Brindle) [[ $target == Library/* || $target == ScriptEngine/* || $target == Brindle/* ]] || isInterface "$target" ;;
    PlatformInterface) [[ $target == Library/* ]] || isInterface "$target" ;;
    PlatformBackend) [[ $target == Library/* || $target == Platform/* ]] ;;
    Harkwell) [[ $target == Harkwell/* ]] ;;
    # The tools talk to a running host over the bus and use the platform's
    # bus names; nothing of the host itself.
    Tools) [[ $target == Library/* || $target == Platform/* || $target == Tools/* ]] ;;
    # The host's tests run it on the sim backend, which builds on the POSIX
    # parts (a test may hand the host real defaults on disk).
    BrindleTests) allowed Brindle "$target" || [[ $target == Platform/sim/* || $target == Platform/posix/* ]] ;;
    *) return 1 ;;
  esac
}

# A header directly in Platform/, not in a backend's folder.
isInterface() {
  [[ $1 == Platform/*.h && $1 != Platform/*/* ]]
}

# The layer a file's includes are judged by; none for files outside the
# layered folders (the executable's main.cpp is judged as Brindle/).
layerOf() {
  local file=$1
  case $file in
    Library/* | tests/Library/*) echo Library ;;
    ScriptEngine/* | tests/ScriptEngine/*) echo ScriptEngine ;;
    Brindle/*) echo Brindle ;;
    tests/Brindle/*) echo BrindleTests ;;
    Platform/*/* | tests/Platform/*) echo PlatformBackend ;;
    Platform/*) echo PlatformInterface ;;
    Harkwell/* | tests/Harkwell/*) echo Harkwell ;;
    Tools/* | tests/Tools/*) echo Tools ;;
  esac
}

check() (
  local root=$1 status=0 file layer line number target
  cd "$root"
  while IFS= read -r file; do
    layer=$(layerOf "$file")
    [[ -n $layer ]] || continue
    number=0
    while IFS= read -r line || [[ -n $line ]]; do
      number=$((number + 1))
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
      target=${BASH_REMATCH[1]}
      # Only the project's own folders are layered.
      [[ $target == */* ]] || continue
      case ${target%%/*} in
        Library | ScriptEngine | Brindle | Platform | Harkwell | Tools | tests) ;;
        *) continue ;;
      esac
      if [[ $file == tests/* && $layer != Harkwell && ($target == tests/support/* || $target == tests/session/*) ]]; then
        continue
      fi
      if [[ $file == tests/Harkwell/* && $target == tests/session/* ]]; then
        continue
      fi
      if ! allowed "$layer" "$target"; then
        echo "$file:$number: includes \"$target\", against the layering"
        status=1
      fi
    done <"$file"
  done < <(find Library ScriptEngine Brindle Platform Harkwell Tools tests/Library tests/ScriptEngine tests/Brindle \
    tests/Platform tests/Harkwell tests/Tools -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
  return $status
)

# One file with one include per case: whether the check lets it pass. Then
# a file with a bad include among good ones: the check must name that line.
selfTest() {
  local tree output failures=0 file target expected got
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' RETURN
  local cases=(
    'Library/A.cpp Library/B.h ok'
    'Library/A.cpp Platform/Screens.h bad'
    'Library/A.cpp ScriptEngine/E.h bad'
    'ScriptEngine/lua/A.cpp Library/B.h ok'
    'ScriptEngine/A.cpp ScriptEngine/lua/L.h ok'
    'ScriptEngine/A.cpp Brindle/H.h bad'
    'ScriptEngine/A.cpp Platform/RunLoop.h bad'
    'Brindle/A.cpp Platform/RunLoop.h ok'
    'Brindle/A.cpp ScriptEngine/E.h ok'
    'Brindle/A.cpp Platform/posix/Subprocess.h bad'
    'Brindle/A.cpp Platform/sim/SimPlatform.h bad'
    'Platform/A.h Library/Geometry.h ok'
    'Platform/A.cpp Platform/Menu.h ok'
    'Platform/A.h Platform/posix/BundleIdentity.h bad'
    'Platform/A.h Brindle/H.h bad'
    'Platform/sim/A.h Platform/posix/P.h ok'
    'Platform/headless/A.cpp Platform/Screens.h ok'
    'Platform/headless/A.cpp Brindle/ScreenRecords.h bad'
    'Platform/desktop/A.cpp ScriptEngine/E.h bad'
    'Harkwell/A.cpp Harkwell/B.h ok'
    'Harkwell/A.cpp Library/B.h bad'
    'Tools/A.cpp Platform/glib/ApplicationId.h ok'
    'Tools/A.cpp Brindle/H.h bad'
    'Tools/A.cpp ScriptEngine/E.h bad'
    'tests/Library/A.cpp tests/support/TestFiles.h ok'
    'tests/Library/A.cpp ScriptEngine/E.h bad'
    'tests/Library/A.cpp Platform/sim/SimPlatform.h bad'
    'tests/Brindle/A.cpp Platform/sim/SimPlatform.h ok'
    'tests/Brindle/A.cpp Platform/desktop/D.h bad'
    'tests/Platform/A.cpp Platform/headless/Console.h ok'
    'tests/Platform/A.cpp Brindle/H.h bad'
    'tests/Harkwell/A.cpp tests/session/PrivateSession.h ok'
    'tests/Harkwell/A.cpp tests/support/TestFiles.h bad'
    'Library/A.cpp lua.h ok'
  )
  for row in "${cases[@]}"; do
    read -r file target expected <<<"$row"
    rm -rf "${tree:?}"/*
    mkdir -p "$tree/$(dirname "$file")"
    printf '#include <vector>\n#include "%s"\n' "$target" >"$tree/$file"
    if check "$tree" >/dev/null; then got=ok; else got=bad; fi
    if [[ $got != "$expected" ]]; then
      echo "self-test: $file including \"$target\" was $got, expected $expected"
      failures=$((failures + 1))
    fi
  done

  rm -rf "${tree:?}"/*
  mkdir -p "$tree/Brindle"
  printf '#include "Brindle/Host.h"\n\n  #include "Platform/posix/Pipes.h"\n#include "Library/A.h"\n' >"$tree/Brindle/Host.cpp"
  output=$(check "$tree") && failures=$((failures + 1))
  if [[ $output != 'Brindle/Host.cpp:3: includes "Platform/posix/Pipes.h", against the layering' ]]; then
    echo "self-test: expected the one line naming Brindle/Host.cpp:3, got: $output"
    failures=$((failures + 1))
  fi
  if ((failures > 0)); then
    return 1
  fi
  echo "self-test: passed"
}

if [[ ${1:-} == --self-test ]]; then
  selfTest
else
  check "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
fi
