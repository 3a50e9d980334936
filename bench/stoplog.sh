#!/usr/bin/env bash
# StopLog writing a 1,000,000-line log (about 100 MB), and the reload of that log with the stop that
# copies it back, timed beside cp of the same file in the same run; then the peak memory of a reload
# and stop. Goals: at most 3 x cp, and a peak of at most 3 x the file size.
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
for name, title in (("BM_StopLog", "StopLog of 1,000,000 lines"),
                    ("BM_ReloadAndStopLog", "reload of that log and StopLog")):
    run = runs[name]
    t = run["real_time"]
    print(f"{title}: {t:.1f} {unit} (cpu {run['cpu_time']:.1f} {unit})")
    print(f"  ratio to cp ({cp:.1f} {unit}): {t / cp:.2f} (goal <= 3); "
          f"to cp + sync --data ({cpsync:.1f} {unit}): {t / cpsync:.2f}")
PY
"$build/bin/stoplog_bench" --reload
