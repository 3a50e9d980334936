#!/usr/bin/env bash
# synk32.exe into a folder on another computer, over loopback SSH to an sshd this script starts,
# against rsync over SSH run by hand with the options synk32.exe gives its copy (caught by a spy),
# on two trees: 10,000 files of 1 KB and one file of 1 GB, each mirrored fresh and then
# unchanged. The difference is synk32.exe's own work: the trust check, the master connection,
# the look at the target's mark and versions, and sending up the list of added files.
# Goal: synk32.exe adds at most 5 % or 50 ms, whichever is larger.
# Both log in to an account of their own with /bin/sh as its shell, as on a NAS or a server set
# up for backups: sshd starts every rsync through the account's shell, and a shell that reads a
# heavy start file (a developer's .bashrc) would add its cost to each session of the tool's run
# where the peer pays it once.
# Usage: bench/ssh.sh BUILD_DIR [RUNS]
set -euo pipefail

build=$(realpath "${1:?usage: bench/ssh.sh BUILD_DIR [RUNS]}")
runs=${2:-3}
synk="$build/bin/synk32.exe"
[ -x "$synk" ] || { echo "ssh.sh: $synk is missing; build the synk32 target" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
sshd_pid=
user=synk32bench
made_user=
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null
  [ -n "$made_user" ] && userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$(realpath "$0")")/lib/common.sh"
export APPDATA="$work/appdata" HOME="$work/home"
unset DISPLAY WAYLAND_DISPLAY

# The server: own config, host key and authorized key, a free port on 127.0.0.1.
mkdir -p "$HOME/.ssh" /run/sshd "$work/server"
if ! id "$user" >/dev/null 2>&1; then
  # "*": no password to log in with, and not locked, which sshd would refuse even a key.
  useradd --system --password "*" --home-dir "$work/server" --shell /bin/sh "$user"
  made_user=1
else
  # Left by a run stopped before its clean-up, with that run's folder as its home.
  usermod --home "$work/server" "$user"
fi
chown "$user" "$work/server"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$HOME/.ssh/id_ed25519"
cp "$HOME/.ssh/id_ed25519.pub" "$work/authorized_keys"
chmod 644 "$work/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
PermitRootLogin prohibit-password
CONF
/usr/sbin/sshd -D -f "$work/sshd_config" -p "$port" -E "$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" > "$HOME/.ssh/known_hosts"

# Catches each rsync command line synk32.exe runs; the copy is the one with --stats.
mkdir "$work/spy" "$work/args"
cat > "$work/spy/rsync" <<SPY
#!/bin/sh
printf '%s\0' "\$@" > "\$(mktemp "$work/args/XXXXXX")"
exec $(command -v rsync) "\$@"
SPY
chmod +x "$work/spy/rsync"

verdict() { # NAME SYNK_US RSYNC_US RUNS
  awk -v name="$1" -v s="$2" -v r="$3" -v runs="$4" 'BEGIN {
    goal = (r * 0.05 > 50000) ? r * 0.05 : 50000
    printf "%s (median of %d): synk32.exe %.1f ms, rsync over ssh %.1f ms, ratio %.3f, added %.1f ms (goal: at most %.1f ms) %s\n",
      name, runs, s / 1000, r / 1000, s / r, (s - r) / 1000, goal / 1000, (s - r <= goal) ? "met" : "MISSED"
  }'
}

bench_tree() { # NAME SRC
  local name=$1 src=$2 target="$work/server/$1" i who order f
  local -a direct=() s=() r=() t
  # The direct command: the copy's options with a plain ssh of the same options, no master.
  rm -rf "$target" "$work/args"/*
  PATH="$work/spy:$PATH" "$synk" "$src" "ssh://$user@127.0.0.1:$port$target" -R -M -C -U || { echo "ssh.sh: synk32.exe failed" >&2; tail -5 "$work/sshd.log" >&2; exit 1; }
  f=$(grep -l -- --stats "$work/args"/* | head -1)
  while IFS= read -r -d '' a; do
    case $a in
      --rsh=*) a=$(printf '%s' "$a" | sed -e 's/ -o ControlPath=[^ ]*//' -e 's/ -o ControlMaster=no//') ;;
      --log-file=*) a="--log-file=$work/peer-log" ;;
    esac
    direct+=("$a")
  done < "$f"
  synk_cmd=("$synk" "$src" "ssh://$user@127.0.0.1:$port$target" -R -M -C -U)
  for phase in fresh unchanged; do
    s=() r=()
    for ((i = 0; i < runs; i++)); do
      order="synk rsync"
      ((i % 2)) && order="rsync synk"
      for who in $order; do
        if [ "$phase" = fresh ]; then rm -rf "$target"; else rm -rf "$target"; "${synk_cmd[@]}" > /dev/null; fi
        sync
        if [ "$who" = synk ]; then s+=("$(run_us "${synk_cmd[@]}")")
        else
          [ "$phase" = fresh ] && rm -rf "$target" && "${synk_cmd[@]}" >/dev/null && rm -rf "${target:?}"/* && sync
          r+=("$(run_us rsync "${direct[@]}")")
        fi
      done
    done
    verdict "$name, $phase" "$(median "${s[@]}")" "$(median "${r[@]}")" "$runs"
  done
}

echo "machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server account: $user, login shell $(getent passwd "$user" | cut -d: -f7)"
make_tree "$work/small" 10000 1024
bench_tree "10,000 files of 1 KB" "$work/small"
mkdir -p "$work/big"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/big/one.bin"
bench_tree "one file of 1 GB" "$work/big"
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
