#!/usr/bin/env bash
# One start-up and shut-down of the program (settings, log reload, start lines, summary, log
# written back) with a 1,000,000-line log file of about 100 MB, timed beside cp of that file in the
# same run, and beside the same start with an empty log; then the peak memory of one start with
# that log beside one with an empty log.
# Goals: at most 0.5 x cp for a log already in the stop's form (CR LF after every line), whose
# new lines are only added; at most 4 x cp for the same log with LF line ends, which the stop
# writes anew; a peak memory within 4 MiB of the start with an empty log.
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
/usr/bin/python3 - "$log" "$scratch/lf.log" <<'PY'
import sys
with open(sys.argv[1], "wb") as crlf, open(sys.argv[2], "wb") as lf:
    for i in range(1_000_000):
        line = f"01.02.2024 10:11:12 Kopierer fil nummer {i} til sikkerhetskopien "
        line = (line + "." * (98 - len(line))).encode()
        crlf.write(line + b"\r\n")
        lf.write(line + b"\n")
PY
size=$(stat -c %s "$log")
lines=$(wc -l <"$log")

cd "$scratch"
# The same start with an empty log shows what the start costs without any old lines.
cp -a "$APPDATA" "$scratch/empty"
: >"$scratch/empty/Tavrolin/log/startup_bench.log"
hyperfine --style basic --warmup 1 --runs 10 --export-json "$scratch/times.json" \
  -n startup "$program" \
  -n "startup, empty log" "APPDATA='$scratch/empty' '$program'" \
  -n cp "cp '$log' '$scratch/copy.log'" >/dev/null
# The stop writes the LF log anew with CR LF, so each run gets the LF log back first.
cp "$scratch/lf.log" "$log"
"$program"
if [ "$(head -c 100 "$log" | od -An -c | tr -d ' \n')" != "$(head -c 98 "$scratch/lf.log" | od -An -c | tr -d ' \n')\r\n" ]; then
  echo "startup.sh: the log with LF line ends was not written anew with CR LF" >&2
  exit 1
fi
hyperfine --style basic --runs 5 --export-json "$scratch/rewrite.json" \
  --prepare "cp '$scratch/lf.log' '$log'" \
  -n "startup, LF log" "$program" \
  -n cp "cp '$scratch/lf.log' '$scratch/copy.log'" >/dev/null

/usr/bin/time -f %M -o "$scratch/peak" "$program"
: >"$log"
/usr/bin/time -f %M -o "$scratch/peak-empty" "$program"

/usr/bin/python3 - "$scratch/times.json" "$scratch/rewrite.json" "$size" "$lines" \
  "$(cat "$scratch/peak")" "$(cat "$scratch/peak-empty")" <<'PY'
import json, sys
def means(path):
    return {r["command"]: r["mean"] for r in json.load(open(path))["results"]}
def verdict(ok):
    return "met" if ok else "MISSED"
appended, rewritten = means(sys.argv[1]), means(sys.argv[2])
size, lines, peak, empty = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
start, cp, empty_start = appended["startup"], appended["cp"], appended["startup, empty log"]
print(f"start-up + shut-down, log of {lines:,} lines ({size / 1e6:.1f} MB) in the stop's form: "
      f"{start * 1000:.0f} ms, cp of the log {cp * 1000:.0f} ms, "
      f"ratio {start / cp:.2f} (goal <= 0.5) {verdict(start / cp <= 0.5)}")
print(f"  the same start with an empty log: {empty_start * 1000:.0f} ms = {empty_start / cp:.2f} x cp; "
      f"the old lines add {(start - empty_start) * 1000:.0f} ms")
start, cp = rewritten["startup, LF log"], rewritten["cp"]
print(f"the same log with LF line ends, written anew: {start * 1000:.0f} ms, "
      f"cp {cp * 1000:.0f} ms, ratio {start / cp:.2f} (goal <= 4) {verdict(start / cp <= 4)}")
print(f"peak memory {peak / 1024:.1f} MiB with that log, {empty / 1024:.1f} MiB with an empty "
      f"log: {(peak - empty) / 1024:+.1f} MiB (goal <= +4) {verdict(peak - empty <= 4096)}")
PY
