#!/usr/bin/env bash
# Emptying a tmp folder of 1,000,000 empty files in 10,000 folders as the start-up clean-up does,
# timed beside rm -rf of the same tree. The two take turns; each run gets a fresh tree, made and
# synced to the disk untimed. Empty files keep the disk traffic to what deleting itself costs.
# Goal: at most 1.0 x rm -rf (median of the runs).
# Usage: bench/cleartmp.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "${1:?usage: bench/cleartmp.sh BUILD_DIR [RUNS]}")
runs=${2:-3}
program="$build/bin/cleartmp_bench"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folders=10000
files=100

fresh() {
  rm -rf "$scratch/tmp"
  "$program" --make "$scratch/tmp" "$folders" "$files"
  sync
}
run_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@"
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

ours=() rms=()
for ((i = 0; i < runs; i++)); do
  order="ours rm"
  ((i % 2)) && order="rm ours"
  for who in $order; do
    fresh
    if [ "$who" = ours ]; then
      ours+=("$(run_ms "$program" "$scratch/tmp")")
      if [ -n "$(ls -A "$scratch/tmp")" ]; then
        echo "cleartmp.sh: cleartmp_bench did not empty the folder" >&2
        exit 1
      fi
    else
      rms+=("$(run_ms rm -rf "$scratch/tmp")")
    fi
  done
done
awk -v ours="$(median "${ours[@]}")" -v rm="$(median "${rms[@]}")" -v runs="$runs" \
  -v each="${ours[*]} / ${rms[*]}" 'BEGIN {
  printf "clearing 1,000,000 files in 10,000 folders (median of %d): %d ms, rm -rf %d ms, ratio %.2f (goal <= 1.0) %s   [runs: %s ms]\n",
    runs, ours, rm, ours / rm, (ours <= rm) ? "met" : "MISSED", each
}'
