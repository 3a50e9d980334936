#!/usr/bin/env bash
# The time from the program's start until its main window has been shown and painted, beside a
# minimal Qt Widgets program that shows one window, in the same run on a virtual X display. A
# preloaded probe ends either program right after its first window's first paint has been
# flushed to the display. Goal: at most 1.5 x the minimal program.
set -euo pipefail
build=$(realpath "${1:?usage: bench/firstwindow.sh BUILD_DIR}")
if [ -z "${FIRSTWINDOW_ON_XVFB:-}" ]; then
  FIRSTWINDOW_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi
program="$build/bin/Sikkerhetskopi"
minimal="$build/bin/minimal_window"
probe="$build/bin/libfirstpaint_probe.so"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export APPDATA="$scratch/appdata"
unset TAVROLIN_ANSI_CODEPAGE TEMP TMPDIR WINDIR QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$scratch"

# The first start installs the tree and, once its window is shown, stores its settings; it is then
# stopped as the user would close it. So the timed starts find an installed workstation.
"$program" &
started=$!
for ((i = 0; i < 600; i++)); do
  [ -f "$APPDATA/Tavrolin/etc/tavrolin.ini" ] && break
  sleep 0.1
done
kill -TERM "$started"
if ! wait "$started" || [ ! -f "$APPDATA/Tavrolin/etc/tavrolin.ini" ]; then
  echo "firstwindow.sh: the first start did not store its settings" >&2
  exit 1
fi
# Each program must end by the probe: one that went on to wait for its user would hang the timing.
for command in "$program" "$minimal"; do
  if ! LD_PRELOAD="$probe" timeout 60 "$command"; then
    echo "firstwindow.sh: $(basename "$command") did not end after its first paint" >&2
    exit 1
  fi
done

hyperfine --style basic --warmup 3 --runs 30 --export-json "$scratch/times.json" \
  -n program "LD_PRELOAD='$probe' '$program'" \
  -n minimal "LD_PRELOAD='$probe' '$minimal'" >/dev/null

/usr/bin/python3 - "$scratch/times.json" <<'PY'
import json, os, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
program, minimal = runs["program"]["mean"], runs["minimal"]["mean"]
ratio = program / minimal
print(f"start to the first painted main window: {program * 1000:.1f} ms "
      f"(sd {runs['program']['stddev'] * 1000:.1f}), minimal Qt Widgets window "
      f"{minimal * 1000:.1f} ms (sd {runs['minimal']['stddev'] * 1000:.1f}), "
      f"ratio {ratio:.2f} (goal <= 1.5) {'met' if ratio <= 1.5 else 'MISSED'}   "
      f"[load {os.getloadavg()[0]:.1f}]")
PY
