#!/usr/bin/env bash
# Starts the program. Without a display it runs on Qt's VNC platform (the first free port from
# VNC_PORT on, default 5900), or, with RUN_ON=xvfb or when that plugin is missing, on a virtual X
# display (Xvfb).
set -euo pipefail
program=${1:?usage: run.sh PROGRAM [ARGUMENTS...]}
shift

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
if [ "${RUN_ON:-vnc}" = vnc ] && [ -e "$plugins/platforms/libqvnc.so" ]; then
  port=${VNC_PORT:-5900}
  while listening "$port"; do port=$((port + 1)); done
  host=$(hostname -f 2>/dev/null || hostname)
  cat <<TEXT
No display: the window is on Qt's VNC platform, port $port of this machine ($host).
  From another machine: ssh -N -L $port:localhost:$port $(id -un)@$host
    and, while that runs, point a VNC viewer there at localhost port $port
    (TigerVNC: vncviewer localhost::$port; the double colon names a port).
  The port has no password: anyone who reaches it uses the window, so go through the tunnel.
  Or, without VNC: RUN_ON=xvfb make run (a virtual X display, for screenshots and xdotool).
Ctrl+C closes the program normally.
TEXT
  exec "$program" -platform "vnc:port=$port" "$@"
fi

command -v Xvfb >/dev/null || { echo "run.sh: no display, and neither Qt's VNC plugin nor Xvfb is installed" >&2; exit 1; }
number=99
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
# Its own session, so that Ctrl+C reaches the program and not the display under it.
setsid Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
cat <<TEXT
No display: the program runs on the virtual display :$number (Xvfb), from another shell here:
  Screenshot: DISPLAY=:$number import -window root shot.png   (imagemagick)
  Keys and clicks: DISPLAY=:$number xdotool search --name Sikkerhetskopi   (xdotool)
Ctrl+C closes the program normally.
TEXT
DISPLAY=":$number" "$program" "$@" &
child=$!
# The program closes its window normally on these signals and writes its settings and log.
trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM HUP
# A signal interrupts wait; bash keeps the program's own exit status for the last one.
while kill -0 "$child" 2>/dev/null; do wait "$child" || true; done
wait "$child"
