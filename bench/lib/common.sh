# Shared by the benchmark scripts: source it after setting `work` to the script's scratch folder.

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# The wall time of a command, in microseconds, with its output thrown away.
run_us() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}

# Makes SRC with FILES files of SIZE bytes of random content, 100 files a folder: d<n>/f<n><nn>,
# numbered from 0 with as many digits as the largest number needs. One process writes them all;
# a program or a glob per folder would take most of the time at 1,000,000 files.
make_tree() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import os, sys
src, files, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
digits = len(str(files - 1))
os.makedirs(src, exist_ok=True)
for f in range(files):
    if f % 100 == 0:
        folder = os.path.join(src, "d%0*d" % (digits - 2, f // 100))
        os.mkdir(folder)
    with open(os.path.join(folder, "f%0*d" % (digits, f)), "wb") as out:
        out.write(os.urandom(size))
PY
}
