# Sourced by the screenshot scripts, run from the top of the tree: a work
# folder that goes, with the private X server, when the script ends; the
# shoot program in it; and the session run on that X server and a private
# session bus.

screenshot_cleanup() {
  if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}

# Makes $work (removed on exit) and compiles $work/shoot.
screenshot_setup() {
  work=$(mktemp -d)
  xvfb=
  trap screenshot_cleanup EXIT
  # shellcheck disable=SC2046
  g++ -std=c++20 -O1 scripts/screenshot/shoot.cpp $(pkg-config --cflags --libs gtk+-3.0 x11 xtst) -o "$work/shoot"
}

# Runs the bash script $1 on a private 800 by 480 X server (Xvfb) and session
# bus, with XDG_CONFIG_HOME in $work/config.
screenshot_session() {
  # Xvfb writes the number of the display it took into the file when it is ready.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x480x24 3>"$work/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do
    if [ -s "$work/display" ]; then break; fi
    sleep 0.1
  done
  local display
  display=$(tr -d '\n' <"$work/display")
  DISPLAY=":$display" XDG_CONFIG_HOME="$work/config" dbus-run-session -- bash "$1"
}
