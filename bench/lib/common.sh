# Shared by the benchmark scripts: source it after setting `work` to the script's scratch folder.

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Makes SRC with FILES files of SIZE bytes of random content, 100 files a folder.
make_tree() {
  local src=$1 files=$2 size=$3 digits=$((${#2} - 1)) d
  mkdir -p "$src"
  head -c $((files * size)) /dev/urandom > "$work/all"
  (cd "$src" && split -b "$size" -a "$digits" -d ../all f && rm ../all)
  for d in $(seq -w 0 $((files / 100 - 1))); do
    mkdir "$src/d$d"
    mv "$src"/f"$d"?? "$src/d$d/"
  done
}
