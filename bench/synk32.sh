#!/usr/bin/env bash
# synk32.exe against rsync run directly with the options synk32.exe gives it, on two trees:
# 10,000 files of about 20 KB (200 MB) and 100,000 files of about 1 KB (100 MB), each mirrored
# fresh and then unchanged. synk32.exe's own work (its checks, the target's mark, the lock that
# keeps runs apart) is what the difference measures: without a display, and with its window (on
# Qt's offscreen platform), where rsync's progress reports and their reading come on top. Then a
# run that deletes 10,000 files, which synk32.exe moves into its versions folder, beside rsync
# deleting them. Last, trees of 100,000 and 1,000,000 files of 100 bytes mirrored unchanged, and
# with 1 % of the files changed and 1 % deleted, beside rsync run with exactly the arguments
# synk32.exe gives it.
# Goal: synk32.exe adds at most 5 % or 50 ms, whichever is larger, with or without its window;
# the deleting runs are no slower than rsync's.
# The 1,000,000-file rows take several minutes. SYNK32_BENCH_SCALES picks the sizes of the last
# rows (default "100000 1000000"); SYNK32_BENCH_SCALES_ONLY=1 runs only those.
# Usage: bench/synk32.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?usage: bench/synk32.sh BUILD_DIR}")
synk="$build/bin/synk32.exe"
[ -x "$synk" ] || { echo "synk32.sh: $synk is missing; build the synk32 target" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$(realpath "$0")")/lib/common.sh"
export APPDATA="$work/appdata"
unset DISPLAY WAYLAND_DISPLAY
mkdir -m 700 "$work/run"

# Catches the rsync command line synk32.exe runs, so that the direct run uses the same options.
mkdir "$work/spy"
cat > "$work/spy/rsync" <<SPY
#!/bin/sh
printf '%s\0' "\$@" > "$work/rsync-args"
exec $(command -v rsync) "\$@"
SPY
chmod +x "$work/spy/rsync"

# The two commands take turns, so that the machine's other load and the disk's write-back fall
# on both alike; each figure is the median of its runs.
# Prints the wall time and the CPU time (user and system, the copy included) in microseconds.
# On a busy machine the wall time of a short run stretches far beyond its CPU time, so the CPU
# figure shows what synk32.exe itself adds.
run_us() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000)) $(awk '{ printf "%d", ($1 + $2) * 1000000 }' "$work/cpu")"
}

# Prints one figure beside rsync's: NAME SYNK_US RSYNC_US RUNS SYNK_CPU_US RSYNC_CPU_US [SLACK]
# SLACK 0 makes the goal "no slower than rsync".
verdict() {
  awk -v name="$1" -v s="$2" -v r="$3" -v runs="$4" -v sc="$5" -v rc="$6" -v slack="${7:-}" 'BEGIN {
    goal = (slack != "") ? slack : (r * 0.05 > 50000) ? r * 0.05 : 50000
    getline load < "/proc/loadavg"; split(load, l, " ")
    printf "%s (median of %d): synk32.exe %.1f ms, rsync %.1f ms, ratio %.3f, added %.1f ms (goal: at most %.1f ms) %s; CPU time %.1f ms against %.1f ms; load %s\n",
      name, runs, s / 1000, r / 1000, s / r, (s - r) / 1000, goal / 1000, (s - r <= goal) ? "met" : "MISSED", sc / 1000, rc / 1000, l[1]
  }'
}


fresh_target() { rm -rf "$target"; sync; }
# The unchanged runs start from synk32.exe's own mirror: one that rsync made last is no mirror of
# synk32.exe's, which then copies into it with a warning and without deleting.
owned_mirror() { fresh_target; "${synk_cmd[@]}" >/dev/null; }
no_preparation() { :; }
# The full mirror again, hard-linked, so that each run has the same 10,000 files to delete.
full_target() { rm -rf "$target"; cp -al "$full" "$target"; sync; }

measure() { # NAME RUNS PREPARATION [SLACK]
  local name=$1 runs=$2 prepare=$3 slack=${4:-} i who order
  local -a s=() r=() sc=() rc=() t
  for ((i = 0; i < runs; i++)); do
    order="synk rsync"
    ((i % 2)) && order="rsync synk"
    for who in $order; do
      "$prepare"
      if [ "$who" = synk ]; then
        read -ra t <<< "$(run_us env "${synk_env[@]}" "${synk_cmd[@]}")"; s+=("${t[0]}"); sc+=("${t[1]}")
      else
        read -ra t <<< "$(run_us "${direct_cmd[@]}")"; r+=("${t[0]}"); rc+=("${t[1]}")
      fi
    done
  done
  verdict "$name" "$(median "${s[@]}")" "$(median "${r[@]}")" "$runs" "$(median "${sc[@]}")" "$(median "${rc[@]}")" "$slack"
}

bench_tree() { # LABEL FILES SIZE FRESH_RUNS UNCHANGED_RUNS
  src="$work/src-$1"
  target="$work/target-$1"
  make_tree "$src" "$2" "$3"
  echo "data: $(find "$src" -type f | wc -l) files, $(du -sm --apparent-size "$src" | cut -f1) MB"
  PATH="$work/spy:$PATH" "$synk" "$src" "$target" -R -O -C -M >/dev/null
  mapfile -d '' rsync_args < "$work/rsync-args"
  # The last two are the source and target folders, the same as synk32.exe's. synk32.exe finds
  # and moves what has gone itself, before the copy; the peer's share of that work is rsync's
  # own deletion pass. The list of added files goes where the peer can write it: the captured
  # run's folder is gone with its target.
  direct_cmd=(rsync --delete-after)
  for a in "${rsync_args[@]}"; do
    case $a in --log-file=*) direct_cmd+=("--log-file=$work/peer-added") ;; *) direct_cmd+=("$a") ;; esac
  done
  synk_cmd=("$synk" "$src" "$target" -R -O -C -M)
  echo "rsync as synk32.exe runs it: ${direct_cmd[*]}"
  synk_env=()
  measure "$1 fresh" "$4" fresh_target
  owned_mirror
  measure "$1 unchanged" "$5" no_preparation
  # The window process stays between runs (a success closes it a few seconds after the last
  # one) and ends by itself.
  synk_env=(DISPLAY=:bench QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run")
  measure "$1 fresh, with window" "$4" fresh_target
  owned_mirror
  measure "$1 unchanged, with window" "$5" no_preparation
  rm -rf "$src" "$target"
}

# A run that deletes 10,000 files moves them into its versions folder; the peer is rsync deleting
# them, with synk32.exe's options less the versions plus the deletion synk32.exe then does itself.
# Once the 100 folders that held them have gone, once the files alone (their folders stay).
remove_folders() { rm -rf "$src"/d*; }
remove_files() { find "$src"/d* -type f -delete; }
bench_delete() { # LABEL REMOVAL
  src="$work/src-delete"
  target="$work/target-delete"
  full="$work/full-delete"
  make_tree "$src" 10000 2048
  echo keep > "$src/keep.txt"
  "$synk" "$src" "$full" -R -O -C -M >/dev/null
  "$2"
  full_target
  PATH="$work/spy:$PATH" "$synk" "$src" "$target" -R -O -C -M
  mapfile -d '' rsync_args < "$work/rsync-args"
  direct_cmd=(rsync --delete-after)
  for a in "${rsync_args[@]}"; do
    case $a in --backup | --backup-dir=* | --log-file=* | --log-file-format=*) ;; *) direct_cmd+=("$a") ;; esac
  done
  synk_cmd=("$synk" "$src" "$target" -R -O -C -M)
  synk_env=()
  echo "rsync deleting directly: ${direct_cmd[*]}"
  measure "$1" 10 full_target 0
  rm -rf "$src" "$target" "$full"
}

# FILES files of 100 bytes mirrored unchanged, then with every hundredth file changed and every
# hundredth other one deleted; the peer is rsync with exactly synk32.exe's arguments (its list of
# added files aside), which copies what changed and leaves what has gone to synk32.exe. Last, the
# changed run again beside rsync that also deletes, as a mirror made by rsync alone would.
bench_scale() { # LABEL FILES RUNS
  src="$work/src-scale"
  target="$work/target-scale"
  full="$work/full-scale"
  echo "$1: making the tree$( (($2 >= 1000000)) && echo '; these rows take several minutes')"
  make_tree "$src" "$2" 100
  synk_cmd=("$synk" "$src" "$target" -R -O -C -M)
  synk_env=()
  "${synk_cmd[@]}" >/dev/null
  PATH="$work/spy:$PATH" "${synk_cmd[@]}" >/dev/null
  mapfile -d '' rsync_args < "$work/rsync-args"
  direct_cmd=(rsync)
  for a in "${rsync_args[@]}"; do
    case $a in --log-file=*) direct_cmd+=("--log-file=$work/peer-added") ;; *) direct_cmd+=("$a") ;; esac
  done
  echo "rsync as synk32.exe runs it: ${direct_cmd[*]}"
  measure "$1 unchanged" "$3" no_preparation
  mv "$target" "$full"
  find "$src" -type f | awk 'NR % 100 == 1' | xargs -d '\n' sh -c 'for f; do echo changed >> "$f"; done' sh
  find "$src" -type f | awk 'NR % 100 == 51' | xargs -d '\n' rm -f
  measure "$1, 1 % changed and 1 % deleted" "$3" full_target
  # The same run beside rsync doing the whole of it: the copy, and the deletion into the same
  # versions folder, which rsync then does itself.
  direct_cmd=(rsync --delete "${direct_cmd[@]:1}")
  echo "rsync deleting itself: ${direct_cmd[*]}"
  measure "$1, 1 % changed and 1 % deleted, beside rsync deleting itself" "$3" full_target
  rm -rf "$src" "$target" "$full"
}

if [ "${SYNK32_BENCH_SCALES_ONLY:-}" != 1 ]; then
  bench_tree "10,000 files" 10000 20972 21 30
  bench_tree "100,000 files" 100000 1024 5 10
  bench_delete "deleting 10,000 files with their 100 folders" remove_folders
  bench_delete "deleting 10,000 files from 100 folders that stay" remove_files
fi
for files in ${SYNK32_BENCH_SCALES:-100000 1000000}; do
  label=$(echo "$files" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta')
  bench_scale "$label files" "$files" $((files >= 1000000 ? 3 : 21))
done
