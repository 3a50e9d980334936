#!/usr/bin/env bash
# Emptying a tmp folder of 1,000,000 empty files in 10,000 folders as the start-up clean-up does,
# timed beside rm -rf of the same tree. The two take turns; each run gets a fresh tree, made and
# synced to the disk untimed. Empty files keep the disk traffic to what deleting itself costs.
# Goal: at most 1.0 x rm -rf (median of the runs, at least five pairs for a fair figure).
# Usage: bench/cleartmp.sh BUILD_DIR [RUNS]   (RUNS pairs, 5 unless given)
set -euo pipefail
build=$(realpath "${1:?usage: bench/cleartmp.sh BUILD_DIR [RUNS]}")
runs=${2:-5}
program="$build/bin/cleartmp_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$(realpath "$0")")/lib/common.sh"
folders=10000
files=100
echo "cleartmp.sh: makes and deletes a tree of 1,000,000 files $((2 * runs)) times; this takes many minutes"

fresh() {
  rm -rf "$work/tmp"
  "$program" --make "$work/tmp" "$folders" "$files"
  sync
}
run_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@"
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

ours=() rms=()
for ((i = 0; i < runs; i++)); do
  order="ours rm"
  ((i % 2)) && order="rm ours"
  for who in $order; do
    fresh
    if [ "$who" = ours ]; then
      ours+=("$(run_ms "$program" "$work/tmp")")
      if [ -n "$(ls -A "$work/tmp")" ]; then
        echo "cleartmp.sh: cleartmp_bench did not empty the folder" >&2
        exit 1
      fi
    else
      rms+=("$(run_ms rm -rf "$work/tmp")")
    fi
  done
done
awk -v ours="$(median "${ours[@]}")" -v rm="$(median "${rms[@]}")" -v runs="$runs" \
  -v each="${ours[*]} / ${rms[*]}" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "clearing 1,000,000 files in 10,000 folders (median of %d alternated): %d ms, rm -rf %d ms, ratio %.2f (goal <= 1.0) %s   [runs: %s ms; load %s]\n",
    runs, ours, rm, ours / rm, (ours <= rm) ? "met" : "MISSED", each, load
}'
