#!/usr/bin/env bash
# Takes the pictures of the example utility on a real panel for the
# documentation: docs/desktop-item.png (Xfce's panel with the item) and
# docs/desktop-menu.png (its menu, opened by a click). Everything runs in a
# private X server (Xvfb), session bus, window manager and Xfce panel, so it
# works on a machine without a desktop. Installs the panel when it is missing.
# Usage: scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

./scripts/install-deps.sh xfce4-panel xfconf
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quillet >/dev/null

# shellcheck source=scripts/screenshot/common.sh
source scripts/screenshot/common.sh
screenshot_setup
cp -R examples/Hello.app "$work/"

# One panel along the top: a spacer, the status tray, the clock.
panel="$work/config/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$panel"
cat > "$panel/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="false"/>
    </property>
    <property name="plugin-3" type="string" value="clock"/>
  </property>
</channel>
XML

cat > "$work/session.sh" <<SESSION
set -euo pipefail
export NO_AT_BRIDGE=1
openbox --sm-disable >/dev/null 2>&1 &
sleep 1
xfce4-panel >"$work/panel.log" 2>&1 &
sleep 4
QUILLET_BACKEND=desktop "$build/bin/quillet" "$work/Hello.app" >"$work/quillet.log" 2>&1 &
host=\$!
sleep 4
# The item sits left of the clock: at x 720 on an 800-pixel-wide screen.
"$work/shoot" docs/desktop-item.png --crop 560 0 240 28
"$work/shoot" docs/desktop-menu.png --click 720 13 --wait 1500 --crop 480 0 320 260
kill -TERM \$host
wait \$host || true
SESSION

screenshot_session "$work/session.sh"
echo "wrote docs/desktop-item.png and docs/desktop-menu.png"
