#!/usr/bin/env bash
# StopLog writing a 1,000,000-line log (about 100 MB), and the reload of that log with the stop that
# keeps it, timed beside cp of the same file in the same run; then the peak memory of a reload and
# stop. StopLog syncs what it writes, so its peer is cp followed by a sync of the copy. The user
# waits for the program to end, not only for the file: RUNS alternated pairs (5 unless given) time
# a program that stops such a log and ends, both until the file is in its final form and until
# the program has ended, beside cp + sync run as programs.
# Goals: StopLog at most 1.0 x (cp + sync), to the final form and to the end; the reload and stop
# at most 3 x cp; a peak of at most 3 x the file size.
# Usage: bench/stoplog.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "${1:?usage: bench/stoplog.sh BUILD_DIR [RUNS]}")
runs=${2:-5}
echo "stoplog.sh: writes a 100 MB log about $((12 + 2 * runs)) times; this takes a minute or more"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export APPDATA="$scratch"
unset TAVROLIN_ANSI_CODEPAGE

"$build/bin/stoplog_bench" --benchmark_format=json --benchmark_out="$scratch/result.json" \
  --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$scratch/result.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
cp, cpsync = runs["BM_CopyWithCp"]["real_time"], runs["BM_CopyWithCpAndSync"]["real_time"]
unit = runs["BM_StopLog"]["time_unit"]
for name, title, peer, peer_name, goal in (
        ("BM_StopLog", "StopLog of 1,000,000 lines", cpsync, "cp + sync --data", 1.0),
        ("BM_ReloadAndStopLog", "reload of that log and StopLog", cp, "cp", 3.0)):
    run = runs[name]
    t = run["real_time"]
    ratio = t / peer
    print(f"{title}: {t:.1f} {unit} (cpu {run['cpu_time']:.1f} {unit}), {peer_name} "
          f"{peer:.1f} {unit}, ratio {ratio:.2f} (goal <= {goal:g}) "
          f"{'met' if ratio <= goal else 'MISSED'}")
print(f"  (cp alone {cp:.1f} {unit}; StopLog / cp = {runs['BM_StopLog']['real_time'] / cp:.2f})")
PY
"$build/bin/stoplog_bench" --reload
/usr/bin/python3 - "$build/bin/stoplog_bench" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
program, runs = sys.argv[1], int(sys.argv[2])
log = os.path.join(os.environ["APPDATA"], "Tavrolin", "log", "stoplog_bench.log")
copy = log + ".copy"

def ours():
    start = time.monotonic_ns()
    out = subprocess.run([program, "--stop-and-exit"], stdout=subprocess.PIPE, check=True).stdout
    ended = time.monotonic_ns()
    before, after = map(int, out.split())
    if before < start:
        sys.exit("stoplog.sh: the clocks of the bench and its program differ")
    return (after - before) / 1e6, (ended - before) / 1e6

def peer():
    start = time.monotonic_ns()
    subprocess.run(["cp", log, copy], check=True)
    subprocess.run(["sync", "--data", copy], check=True)
    return (time.monotonic_ns() - start) / 1e6

ours()  # the log the peer copies
final, ended, peers = [], [], []
for i in range(runs):
    for who in (("ours", "peer") if i % 2 == 0 else ("peer", "ours")):
        if who == "ours":
            f, e = ours()
            final.append(f)
            ended.append(e)
        else:
            peers.append(peer())
os.remove(copy)
peer_ms = statistics.median(peers)
load = os.getloadavg()[0]
for title, times in (("to its final form", final), ("to the program's end", ended)):
    t = statistics.median(times)
    print(f"StopLog of 1,000,000 lines and exit, {title} (median of {runs} alternated): "
          f"{t:.0f} ms, cp + sync --data {peer_ms:.0f} ms, ratio {t / peer_ms:.2f} (goal <= 1.0) "
          f"{'met' if t <= peer_ms else 'MISSED'}   [runs: {' '.join(f'{x:.0f}' for x in times)} / "
          f"{' '.join(f'{x:.0f}' for x in peers)} ms; load {load:.1f}]")
PY
