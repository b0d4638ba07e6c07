#!/usr/bin/env bash
# Builds the program and opens a sample presentation in it: the project's sample service runs on
# localhost and hands the program a launch link with a one-time ticket.
# - With a display ($DISPLAY set) the program runs on your desktop until you close a
#   presentation window or press the end button (or Ctrl+C here).
# - Without one it runs on the virtual two-display test desktop, saves a screenshot of both
#   displays once the windows are placed, says where, and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if ! command -v cmake >/dev/null || ! pkg-config --exists webkit2gtk-4.1 2>/dev/null; then
  echo "Installing the build's Debian packages (needs root)..."
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $(grep -v '^#' tools/debian-packages.txt)
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vorla-presenter
program="$root/build/vorla-presenter"

work=$(mktemp -d /tmp/vorla-sample.XXXXXX)
service_pid=""
desktop_started=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$desktop_started" ] && VP_DESKTOP_DIR="$work/desktop" sh tools/test-desktop.sh stop >/dev/null 2>&1 || true
}
trap cleanup EXIT

python3 tests/service/sample_service.py --port 0 --link >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/service.out")" -ge 2 ] && break
  sleep 0.1
done
port=$(sed -n 1p "$work/service.out")
link=$(sed -n 2p "$work/service.out")
[ -n "$link" ] || { echo "The sample service did not start:" >&2; cat "$work/service.err" >&2; exit 1; }
echo "Sample service on http://127.0.0.1:$port"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening $link"
  "$program" "$link"
  exit $?
fi

echo "No display: using the virtual two-display desktop."
export VP_DESKTOP_DIR="$work/desktop"
sh tools/test-desktop.sh start
desktop_started=1
shot="$root/build/sample-presentation.png"
sh tools/test-desktop.sh exec env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" "$program" "$link" >"$work/program.out" 2>"$work/program.err" &
program_pid=$!

# Placed means: the slides window is mapped and fills a whole display.
placed() {
  sh tools/test-desktop.sh exec sh -c \
    'id=$(xdotool search --onlyvisible --name "^Vorla Slides$" 2>/dev/null | head -n1) && [ -n "$id" ] &&
     xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: 1920x1080"'
}
for _ in $(seq 300); do
  placed && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1  # let both pages paint their first slide
sh tools/test-desktop.sh exec import -window root "$shot"
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
echo "Program output:"
cat "$work/program.err"
echo "Screenshot of both displays (slides and presenter side by side): $shot"
