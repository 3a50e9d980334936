#!/usr/bin/env bash
# Starts the program. Without a display it runs on a virtual X display (Xvfb), served over VNC
# to this machine only (the first free port from VNC_PORT on, default 5900), or with
# RUN_ON=xvfb without VNC.
set -euo pipefail
program=${1:?usage: run.sh PROGRAM [ARGUMENTS...]}
shift

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

command -v Xvfb >/dev/null || { echo "run.sh: no display, and Xvfb is not installed" >&2; exit 1; }
vnc=${RUN_ON:-vnc}
if [ "$vnc" = vnc ] && ! command -v x11vnc >/dev/null; then
  echo "run.sh: x11vnc is not installed (apt-get install x11vnc); RUN_ON=xvfb runs without VNC" >&2
  exit 1
fi
number=99
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
helpers=()
trap 'kill "${helpers[@]}" 2>/dev/null || true' EXIT
# Their own session, so that Ctrl+C reaches the program and not the display under it.
setsid Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
helpers+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done

if [ "$vnc" = vnc ]; then
  port=${VNC_PORT:-5900}
  while listening "$port"; do port=$((port + 1)); done
  # The VNC port has no password, so it takes connections from this machine only.
  setsid x11vnc -display ":$number" -localhost -rfbport "$port" -forever -shared -nopw -quiet \
    >/dev/null 2>&1 &
  helpers+=($!)
  host=$(hostname -f 2>/dev/null || hostname)
  cat <<TEXT
No display: the window is on a virtual display served over VNC, port $port of this machine
($host), for connections from this machine only.
  From another machine: ssh -N -L $port:localhost:$port $(id -un)@$host
    and, while that runs, point a VNC viewer there at localhost port $port
    (TigerVNC: vncviewer localhost::$port; the double colon names a port).
TEXT
else
  echo "No display: the program runs on the virtual display :$number (Xvfb)."
fi
cat <<TEXT
From another shell here:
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
