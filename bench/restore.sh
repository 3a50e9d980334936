#!/usr/bin/env bash
# Getting files back against the plain commands over the same folders:
# - opening a mirror of 100,000 files with 30 run folders until its moments and the top folder of
#   a moment are known, as the restore window shows them (restore_bench; "Nå", which the window
#   shows first, and the oldest run, whose folder undoes all the others) against `find` over the
#   mirror and its versions folder;
# - the tree of a moment of a folder of 10,000 files, each with its size and time
#   (`gjenopprett SPEIL TIDSPUNKT`), against `ls -lR` of the folder;
# - restoring "Nå" of a mirror of 10,000 small files, and of one 1 GB file, into an empty folder
#   against `cp -a` of the mirror, and beside `cp -a` followed by `sync`: the restore puts no file
#   in its place before its content is on the disk, which cp does not wait for.
# Goals: opening and the tree at most 1.0x their peers; restoring at most 1.1x cp -a. Each figure
# is the median of alternated runs, with the load average as the run ended beside it. The 1 GB
# case writes 3 GB to the temporary folder.
# Usage: bench/restore.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?usage: bench/restore.sh BUILD_DIR}")
synk="$build/bin/synk32.exe"
restore="$build/bin/gjenopprett"
opener="$build/bin/restore_bench"
for program in "$synk" "$restore" "$opener"; do
  [ -x "$program" ] || { echo "restore.sh: $program is missing; build it" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$(realpath "$0")")/lib/common.sh"
export APPDATA="$work/appdata"
unset DISPLAY WAYLAND_DISPLAY

# NAME RUNS PREPARATION PEER_NAME GOAL_RATIO; the commands are in ours_cmd and peer_cmd.
measure() {
  local name=$1 runs=$2 prepare=$3 peer=$4 goal=$5 i who order
  local -a o=() p=()
  for ((i = 0; i < runs; i++)); do
    order="ours peer"
    ((i % 2)) && order="peer ours"
    for who in $order; do
      "$prepare"
      if [ "$who" = ours ]; then o+=("$(run_us "${ours_cmd[@]}")"); else p+=("$(run_us "${peer_cmd[@]}")"); fi
    done
  done
  awk -v name="$name" -v o="$(median "${o[@]}")" -v p="$(median "${p[@]}")" -v runs="$runs" \
      -v peer="$peer" -v goal="$goal" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "%s (median of %d): ours %.1f ms, %s %.1f ms, ratio %.3f (goal: at most %.1f) %s [load %s]\n",
      name, runs, o / 1000, peer, p / 1000, o / p, goal, (o / p <= goal) ? "met" : "MISSED", load
  }'
}


no_preparation() { :; }
empty_place() { rm -rf "$work/place"; mkdir "$work/place"; sync; }

# A mirror whose runs each changed 100 files: 30 run folders of versions.
src="$work/src" mirror="$work/mirror"
make_tree "$src" 100000 1024
"$synk" "$src" "$mirror" -R -O -C -M >/dev/null
for run in $(seq 1 30); do
  sleep 1 # one run folder a second
  for f in "$src"/d$(printf '%03d' "$run")/*; do echo "$run" >> "$f"; done
  "$synk" "$src" "$mirror" -R -O -C -M >/dev/null
done
echo "data: $(find "$mirror" -type f | wc -l) files in the mirror and its versions, $(find "$mirror/.synk32-versjoner" -mindepth 1 -maxdepth 1 -type d -name '2*' | wc -l) run folders"
ours_cmd=("$opener" "$mirror")
peer_cmd=(find "$mirror")
measure "opening 100,000 files and 30 runs at \"Nå\"" 10 no_preparation find 1.0
ours_cmd=("$opener" "$mirror" -1)
measure "opening 100,000 files and 30 runs at the oldest run" 10 no_preparation find 1.0
rm -rf "$src" "$mirror"

# A folder of 10,000 files, three runs each changing 100 of them; the oldest run's tree.
make_tree "$src" 10000 1024
for run in 0 1 2; do
  [ "$run" = 0 ] || { sleep 1; for f in "$src"/d0$run/*; do echo "$run" >> "$f"; done; }
  "$synk" "$src" "$mirror" -R -O -C -M >/dev/null
done
oldest=$("$restore" "$mirror" | tail -n 1)
ours_cmd=("$restore" "$mirror" "$oldest")
peer_cmd=(ls -lR "$mirror")
measure "the tree of a moment of 10,000 files" 10 no_preparation "ls -lR" 1.0
rm -rf "$src" "$mirror"

bench_restore() { # LABEL
  "$synk" "$src" "$mirror" -R -O -C -M >/dev/null
  ours_cmd=("$restore" "$mirror" "Nå" "$work/place")
  peer_cmd=(cp -a "$mirror/." "$work/place")
  measure "$1" "$2" empty_place "cp -a" 1.1
  peer_cmd=(sh -c 'cp -a "$0/." "$1" && sync' "$mirror" "$work/place")
  measure "$1, against cp -a and sync" "$2" empty_place "cp -a + sync" 1.1
  rm -rf "$src" "$mirror" "$work/place"
}

make_tree "$src" 10000 2048
bench_restore "restoring 10,000 small files" 10
mkdir -p "$src"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$src/stor.bin"
bench_restore "restoring one 1 GB file" 5
