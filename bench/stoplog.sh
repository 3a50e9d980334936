#!/usr/bin/env bash
# StopLog writing a 1,000,000-line log (about 100 MB), and the reload of that log with the stop that
# keeps it, timed beside cp of the same file in the same run; then the peak memory of a reload and
# stop. StopLog syncs what it writes, so its peer is cp followed by a sync of the copy.
# Goals: StopLog at most 1.0 x (cp + sync); the reload and stop at most 3 x cp; a peak of at most
# 3 x the file size.
set -euo pipefail
build=$(realpath "${1:?usage: bench/stoplog.sh BUILD_DIR}")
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
