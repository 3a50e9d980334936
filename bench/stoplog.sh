#!/usr/bin/env bash
# StopLog writing a 1,000,000-line log (about 100 MB), timed beside cp of the same file in the
# same run; then the peak memory of reloading that log at start-up. Goals: at most 3 x cp, and a
# peak of at most 3 x the file size.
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
stop = runs["BM_StopLog"]["real_time"]
cp, cpsync = runs["BM_CopyWithCp"]["real_time"], runs["BM_CopyWithCpAndSync"]["real_time"]
unit = runs["BM_StopLog"]["time_unit"]
print(f"StopLog 1,000,000 lines: {stop:.1f} {unit} (cpu {runs['BM_StopLog']['cpu_time']:.1f} {unit})")
print(f"  cp of the same file:             {cp:.1f} {unit}   ratio {stop / cp:.2f} (goal <= 3)")
print(f"  cp + sync --data of the copy:    {cpsync:.1f} {unit}   ratio {stop / cpsync:.2f}")
PY
"$build/bin/stoplog_bench" --reload
