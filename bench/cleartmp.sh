#!/usr/bin/env bash
# Emptying a tmp folder of 100,000 files in 1,000 folders as the start-up clean-up does, timed
# beside rm -rf of the same tree; each run gets a fresh copy that is not timed. Goal: at most
# 1.5 x rm -rf.
set -euo pipefail
build=$(realpath "${1:?usage: bench/cleartmp.sh BUILD_DIR}")
program="$build/bin/cleartmp_bench"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

/usr/bin/python3 - "$scratch/template" <<'PY'
import os, sys
base = sys.argv[1]
for d in range(1000):
    folder = os.path.join(base, f"mappe{d:04}")
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, f"fil{f:03}.tmp"), "wb") as out:
            out.write(b"x" * 100)
PY

cd "$scratch"
fresh="rm -rf '$scratch/tmp' && cp -a '$scratch/template' '$scratch/tmp'"
bash -c "$fresh" && "$program" "$scratch/tmp"
if [ ! -d "$scratch/tmp" ] || [ -n "$(ls -A "$scratch/tmp")" ]; then
  echo "cleartmp_bench did not empty the folder" >&2
  exit 1
fi
hyperfine --style basic --runs 5 --export-json "$scratch/times.json" --prepare "$fresh" \
  -n clear "$program '$scratch/tmp'" \
  -n "rm -rf" "rm -rf '$scratch/tmp'" >/dev/null

/usr/bin/python3 - "$scratch/times.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
clear, rm = runs["clear"]["mean"], runs["rm -rf"]["mean"]
print(f"clearing 100,000 files in 1,000 folders: {clear * 1000:.0f} ms")
print(f"  rm -rf of the same tree: {rm * 1000:.0f} ms   ratio {clear / rm:.2f} (goal <= 1.5)")
PY
