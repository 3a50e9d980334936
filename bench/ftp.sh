#!/usr/bin/env bash
# A 64 MiB text file uploaded and downloaded in ASCII type through FtpClient (ftp_bench) and
# through curl in active mode, against one local pyftpdlib server, in the same run; then the
# peak memory of FtpClient at 8 MiB and 64 MiB. Goals: each direction within 1.1 x curl's time,
# and a peak memory that does not grow with the file.
# Usage: bench/ftp.sh BUILD_DIR [RUNS]
set -euo pipefail

build=$(realpath "${1:?usage: bench/ftp.sh BUILD_DIR [RUNS]}")
runs=${2:-5}
client="$build/bin/ftp_bench"
[ -x "$client" ] || { echo "ftp.sh: $client is missing; build the ftp_bench target" >&2; exit 1; }

work=$(mktemp -d)
. "$(dirname "$(realpath "$0")")/lib/common.sh"
server_pid=
cleanup() {
  # The server ends by our signal; its exit status is not the benchmark's.
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/root" "$work/local"

# Text of lines 1 to 120 characters long, LF line ends.
make_text() { # PATH MIB
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
words = b"sikkerhetskopi av mine dokumenter til tavrolin med ftp og synk32 hver natt klokken tre".split()
lines, total, i = [], 0, 0
while total < size:
    line = b" ".join(words[(i * 7 + k) % len(words)] for k in range(i % 20)) + b"\n"
    lines.append(line)
    total += len(line)
    i += 1
open(path, "wb").write(b"".join(lines)[:size - 1] + b"\n")
PY
}
make_text "$work/local/text64.txt" 64
make_text "$work/local/text8.txt" 8
cp "$work/local/text64.txt" "$work/root/text64.txt"
cp "$work/local/text8.txt" "$work/root/text8.txt"
echo "data: $(wc -c < "$work/local/text64.txt") bytes, $(wc -l < "$work/local/text64.txt") lines"

user=bench
export FTP_PASSWORD=bench-pass
/usr/bin/python3 - "$work/root" "$user" "$FTP_PASSWORD" > "$work/port" 2>"$work/server.log" <<'PY' &
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer
root, user, password = sys.argv[1:4]
config_logging(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
[ -n "$port" ] || { echo "ftp.sh: the server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
url="ftp://$user:$FTP_PASSWORD@127.0.0.1:$port"
curl_opts=(-s -S --disable-eprt -P - --use-ascii)

# Runs the command; prints its wall time in ms and its peak resident memory in KiB.
measure() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $(tail -1 "$work/mem")"
}

ours_put=("$client" put 127.0.0.1 "$port" "$user" "$work/local/text64.txt" up-ours.txt)
curl_put=(curl "${curl_opts[@]}" -T "$work/local/text64.txt" "$url/up-curl.txt")
ours_get=("$client" get 127.0.0.1 "$port" "$user" "$work/local/down-ours.txt" text64.txt)
curl_get=(curl "${curl_opts[@]}" -o "$work/local/down-curl.txt" "$url/text64.txt")

# The two clients take turns, so that other load on the machine falls on both alike.
compare() { # NAME OURS-ARRAY CURL-ARRAY
  local name=$1 i
  local -n ours=$2 theirs=$3
  local -a o=() c=() om=() cm=()
  "${ours[@]}" >/dev/null && "${theirs[@]}" >/dev/null # warm-up
  for ((i = 0; i < runs; i++)); do
    read -r t m < <(measure "${ours[@]}"); o+=("$t"); om+=("$m")
    read -r t m < <(measure "${theirs[@]}"); c+=("$t"); cm+=("$m")
  done
  local mo mc
  mo=$(median "${o[@]}")
  mc=$(median "${c[@]}")
  printf '%-9s FtpClient %6s ms   curl %6s ms   ratio %s (goal <= 1.1) %s   peak memory %s KiB, curl %s KiB\n' \
    "$name" "$mo" "$mc" "$(awk -v a="$mo" -v b="$mc" 'BEGIN { printf "%.2f", a / b }')" \
    "$(awk -v a="$mo" -v b="$mc" 'BEGIN { print (a <= 1.1 * b) ? "met" : "MISSED" }')" \
    "$(median "${om[@]}")" "$(median "${cm[@]}")"
}
echo "median of $runs runs each, 64 MiB in ASCII type, active mode, 127.0.0.1"
compare upload ours_put curl_put
compare download ours_get curl_get

# The file holds LF only, so every copy, up or down, must equal it.
for copy in "$work/root/up-ours.txt" "$work/root/up-curl.txt" "$work/local/down-ours.txt" \
  "$work/local/down-curl.txt"; do
  cmp -s "$work/local/text64.txt" "$copy" || echo "ftp.sh: $copy differs from the original" >&2
done

for direction in put get; do
  line="peak memory of FtpClient, $direction:"
  for size in 8 64; do
    if [ $direction = put ]; then
      read -r _ m < <(measure "$client" put 127.0.0.1 "$port" "$user" "$work/local/text$size.txt" "mem$size.txt")
    else
      read -r _ m < <(measure "$client" get 127.0.0.1 "$port" "$user" "$work/local/mem$size.txt" "text$size.txt")
    fi
    line+="  $size MiB file: $m KiB"
  done
  echo "$line"
done
