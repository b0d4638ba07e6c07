#!/bin/sh
# A two-display X desktop for the desktop tests, on a machine without a screen.
#
# Xorg with the dummy driver (Xvfb has a single RandR output, so GDK would see one monitor),
# openbox (without a window manager full screen on a monitor moves a window but does not size
# it) and a private session bus (so single-instance hand-over works). Two 1920x1080 monitors:
# DUMMY0 primary at 0,0 and DUMMY1 at 1920,0.
#
#   test-desktop.sh start              start the desktop (replacing one left in the same state)
#   test-desktop.sh stop               stop it (also tidies up after a killed run)
#   test-desktop.sh env                print the environment lines (DISPLAY=..., one per line)
#   test-desktop.sh exec CMD [ARG...]  run a command inside the desktop's environment
#   test-desktop.sh unplug OUTPUT      switch a monitor off (e.g. DUMMY1)
#   test-desktop.sh plug OUTPUT X Y [MODE]
#                                      switch a monitor on at physical X,Y (e.g. DUMMY1 1920 0),
#                                      in MODE (1920x1080, 2560x1440 or 1280x720; 1920x1080 unless
#                                      given); also changes the mode of a monitor that is on
#   test-desktop.sh reset              back to the two-monitor layout
#
# State (config, logs, pids, the environment file) lives in $VP_DESKTOP_DIR, by default
# /tmp/vp-desktop-$(id -u); separate directories give separate desktops on one machine.
set -eu

STATE=${VP_DESKTOP_DIR:-/tmp/vp-desktop-$(id -u)}
MODE=1920x1080
MODELINE="173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync"
START_TIMEOUT=${VP_DESKTOP_TIMEOUT:-30}

# The modes that desks of presenters have, beside the default.
modeline() {
  case "$1" in
    1920x1080) echo "$MODELINE" ;;
    2560x1440) echo "312.25 2560 2752 3024 3488 1440 1443 1448 1493 -hsync +vsync" ;;
    1280x720) echo "74.50 1280 1344 1472 1664 720 723 728 748 -hsync +vsync" ;;
    *) die "unknown mode $1" ;;
  esac
}

die() {
  echo "test-desktop: $*" >&2
  exit 1
}

# Runs a command with a hard time limit so nothing here can hang.
limited() {
  timeout -k 2 10 "$@"
}

load_env() {
  [ -f "$STATE/env" ] || die "not running (no $STATE/env)"
  while IFS= read -r line; do
    export "$line"
  done <"$STATE/env"
}

alive() {
  [ -f "$STATE/$1.pid" ] && kill -0 "$(cat "$STATE/$1.pid")" 2>/dev/null
}

free_display() {
  n=${VP_DESKTOP_FIRST_DISPLAY:-57}
  while [ "$n" -lt 200 ]; do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
    n=$((n + 1))
  done
  die "no free display number"
}

write_xorg_conf() {
  cat >"$STATE/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 5120 2160
  EndSubSection
EndSection
EOF
}

# Polls `cond` (a shell command) every 0.1 s for up to $1 seconds.
wait_for() {
  limit=$1
  shift
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -ge $((limit * 10)) ] && return 1
    sleep 0.1
  done
  return 0
}

has_wm() {
  # openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the screen.
  limited xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

# A full query after each change: until the server has been probed once, clients that read the
# current configuration without probing (GDK does) may still see the old layout.
settle() {
  limited xrandr --query >/dev/null
}

two_monitors() {
  limited xrandr --output DUMMY0 --mode $MODE --pos 0x0 --primary \
    --output DUMMY1 --mode $MODE --pos 1920x0
  settle
}

cmd_start() {
  mkdir -p "$STATE"
  # A desktop left in this state folder (a run that was killed) is ours: replace it.
  cmd_stop >/dev/null 2>&1 || true
  mkdir -p "$STATE/empty" "$STATE/home" "$STATE/runtime"
  chmod 700 "$STATE/runtime"
  write_xorg_conf
  n=$(free_display)
  display=":$n"

  Xorg "$display" -noreset -config "$STATE/xorg.conf" -configdir "$STATE/empty" \
    -logfile "$STATE/xorg.log" -nolisten tcp -novtswitch -sharevts \
    >"$STATE/xorg.out" 2>&1 &
  echo $! >"$STATE/xorg.pid"
  echo "$n" >"$STATE/display"
  export DISPLAY="$display"
  if ! wait_for "$START_TIMEOUT" limited xdpyinfo; then
    cmd_stop >/dev/null 2>&1 || true
    die "Xorg did not start (see $STATE/xorg.log)"
  fi

  limited xrandr --newmode "$MODE" $MODELINE
  limited xrandr --addmode DUMMY0 $MODE
  limited xrandr --addmode DUMMY1 $MODE
  two_monitors

  # A session bus without service directories: programs can own names (single instance) but
  # nothing is started on demand, so no helper (such as the accessibility bus) outlives the desktop.
  cat >"$STATE/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$STATE/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$STATE/session.conf" --nofork --nopidfile >"$STATE/dbus.log" 2>&1 &
  echo $! >"$STATE/dbus.pid"
  wait_for 10 test -S "$STATE/bus" || { cmd_stop >/dev/null 2>&1; die "dbus-daemon did not start"; }

  openbox --sm-disable >"$STATE/openbox.log" 2>&1 &
  echo $! >"$STATE/openbox.pid"
  wait_for 10 has_wm || { cmd_stop >/dev/null 2>&1; die "openbox did not start"; }

  # The dummy screen has no GPU: software GL, or Mesa writes DRI2 warnings on standard error,
  # where the tests read the program's own lines.
  cat >"$STATE/env" <<EOF
DISPLAY=$display
DBUS_SESSION_BUS_ADDRESS=unix:path=$STATE/bus
XDG_RUNTIME_DIR=$STATE/runtime
NO_AT_BRIDGE=1
LIBGL_ALWAYS_SOFTWARE=1
EOF
  echo "test-desktop: running on $display (state in $STATE)"
}

stop_one() {
  f="$STATE/$1.pid"
  [ -f "$f" ] || return 0
  pid=$(cat "$f")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
      sleep 0.1
      i=$((i + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$f"
}

cmd_stop() {
  [ -d "$STATE" ] || return 0
  stop_one openbox
  stop_one dbus
  stop_one xorg
  if [ -f "$STATE/display" ]; then
    n=$(cat "$STATE/display")
    # A lock file that names no live server is left over from a killed run of ours.
    if [ -f "/tmp/.X$n-lock" ]; then
      owner=$(tr -d ' ' <"/tmp/.X$n-lock")
      if ! kill -0 "$owner" 2>/dev/null; then rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"; fi
    fi
    rm -f "$STATE/display"
  fi
  rm -f "$STATE/env" "$STATE/bus"
  echo "test-desktop: stopped"
}

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  env)
    [ -f "$STATE/env" ] || die "not running (no $STATE/env)"
    cat "$STATE/env"
    ;;
  exec)
    shift
    [ $# -gt 0 ] || die "exec needs a command"
    load_env
    exec "$@"
    ;;
  unplug)
    [ $# -eq 2 ] || die "usage: unplug OUTPUT"
    load_env
    limited xrandr --output "$2" --off
    settle
    ;;
  plug)
    [ $# -eq 4 ] || [ $# -eq 5 ] || die "usage: plug OUTPUT X Y [MODE]"
    load_env
    mode=${5:-$MODE}
    line=$(modeline "$mode")
    # Known to the server already after the first use; a second --newmode is refused.
    limited xrandr --newmode "$mode" $line 2>/dev/null || true
    limited xrandr --addmode "$2" "$mode" 2>/dev/null || true
    limited xrandr --output "$2" --mode "$mode" --pos "${3}x${4}"
    settle
    ;;
  reset)
    load_env
    for out in $(limited xrandr | awk '/^DUMMY[0-9]+ connected/ {print $1}'); do
      case "$out" in DUMMY0 | DUMMY1) ;; *) limited xrandr --output "$out" --off ;; esac
    done
    limited xrandr --addmode DUMMY0 $MODE 2>/dev/null || true
    limited xrandr --addmode DUMMY1 $MODE 2>/dev/null || true
    two_monitors
    ;;
  *)
    sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
