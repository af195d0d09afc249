#!/usr/bin/env bash
# Takes the picture of the web-view example for the documentation:
# docs/webview-panel.png, the window of examples/Panel.app opened from its
# item's menu, with the reply its page got from the script. Everything runs
# in a private X server (Xvfb), session bus and window manager (openbox), so
# it works on a machine without a desktop; no panel is needed: the item is
# activated over the bus as a panel would, which pops its menu up.
# Usage: scripts/screenshot-panel.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quillet quillet_gtk quillet_webkit >/dev/null

# shellcheck source=scripts/screenshot/common.sh
source scripts/screenshot/common.sh
screenshot_setup
cp -R examples/Panel.app "$work/"

cat > "$work/session.sh" <<SESSION
set -euo pipefail
export NO_AT_BRIDGE=1
openbox --sm-disable >/dev/null 2>&1 &
sleep 1
HOME="$work" QUILLET_BACKEND=desktop "$build/bin/quillet" "$work/Panel.app" >"$work/quillet.log" 2>&1 &
host=\$!
item="org.kde.StatusNotifierItem-\$host-1"
for _ in \$(seq 200); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner "\$item" 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done
sleep 1
# Activate on an item with a menu pops the menu up at the pointer, which
# Xvfb starts in the middle of the screen (400, 240); its first item, "Open
# panel", is just below and right of it.
gdbus call --session --dest "\$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 400 240 >/dev/null
sleep 1
"$work/shoot" "$work/menu.png" --click 430 252 --wait 5000
# The window opens centred under the pointer, 40 below the top: 360 wide,
# x 250 to 610. A click on its "Count a click" link runs the script, which
# has the page show the new count.
"$work/shoot" docs/webview-panel.png --click 309 188 --wait 1500 --crop 240 30 380 190
kill -TERM \$host
wait \$host || true
SESSION

screenshot_session "$work/session.sh"
# KEEP_SHOTS=DIR keeps the picture of the open menu and the host's output there.
if [ -n "${KEEP_SHOTS:-}" ]; then cp "$work/menu.png" "$work/quillet.log" "$KEEP_SHOTS/"; fi
echo "wrote docs/webview-panel.png"
