#!/usr/bin/env bash
# One start-up and shut-down of the program (settings, log reload, start lines, summary, log
# written back) with a 1,000,000-line log file of about 100 MB, timed beside cp of that file in the
# same run; then the peak memory of one start beside the file's size.
# Goals: at most 4 x cp, and a peak of at most 3 x the file size. The stop syncs the new log to
# the disk before it replaces the old one, so cp followed by sync is shown beside cp as well.
set -euo pipefail
build=$(realpath "${1:?usage: bench/startup.sh BUILD_DIR}")
program="$build/bin/startup_bench"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export APPDATA="$scratch/appdata"
unset TAVROLIN_ANSI_CODEPAGE TEMP TMPDIR WINDIR
root="$APPDATA/Tavrolin"
log="$root/log/startup_bench.log"

mkdir -p "$root/etc" "$root/log"
printf '[STANDARD]\r\nLogToFile=1\r\n' >"$root/etc/tavrolin.ini"
# The first start installs the tree, so the timed starts find an installed workstation.
"$program"
/usr/bin/python3 - "$log" <<'PY'
import sys
with open(sys.argv[1], "wb") as out:
    for i in range(1_000_000):
        line = f"01.02.2024 10:11:12 Kopierer fil nummer {i} til sikkerhetskopien "
        out.write((line + "." * (98 - len(line)) + "\r\n").encode())
PY
size=$(stat -c %s "$log")

cd "$scratch"
hyperfine --style basic --warmup 1 --runs 5 --export-json "$scratch/times.json" \
  -n startup "$program" \
  -n cp "cp '$log' '$scratch/copy.log'" \
  -n "cp + sync" "cp '$log' '$scratch/copy.log' && sync --data '$scratch/copy.log'" >/dev/null
/usr/bin/time -f %M -o "$scratch/peak" "$program"
lines=$(wc -l <"$log")

/usr/bin/python3 - "$scratch/times.json" "$size" "$(cat "$scratch/peak")" "$lines" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
size, peak_kib, lines = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
names = ("startup", "cp", "cp + sync")
start, cp, cpsync = (runs[n]["mean"] for n in names)
print(f"start-up + shut-down, log of {lines:,} lines ({size / 1e6:.1f} MB): {start * 1000:.0f} ms")
print(f"  cp of the log:          {cp * 1000:.0f} ms   ratio {start / cp:.2f} (goal <= 4)")
print(f"  cp + sync --data:       {cpsync * 1000:.0f} ms   ratio {start / cpsync:.2f}")
print(f"  peak memory {peak_kib / 1024:.0f} MiB = {peak_kib * 1024 / size:.2f} x the file (goal <= 3)")
PY
