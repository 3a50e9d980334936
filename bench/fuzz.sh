#!/bin/sh
# Fuzzes the settings file reader and writer with libFuzzer for a bounded time.
#   bench/fuzz.sh [SECONDS]    (default $FUZZ_SECONDS, else 60)
# Builds into build-fuzz beside the sources, whatever build folder run-all.sh passes; a crash
# leaves its input in build-fuzz/crashes/.
set -eu

case "${1:-}" in
'' | *[!0-9]*) seconds=${FUZZ_SECONDS:-60} ;;
*) seconds=$1 ;;
esac
src=$(cd "$(dirname "$0")/.." && pwd)
out="$src/build-fuzz"
mkdir -p "$out/corpus" "$out/crashes"

qt_flags=$(pkg-config --cflags --libs Qt6Core)
# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" "$src/bench/fuzz/fuzz_settings.cpp" "$src/shared/kv_reg/inifile.cpp" \
    "$src/platform/codepage.cpp" $qt_flags -o "$out/fuzz_settings"

# A few settings files to start from.
seed() { printf "$2" > "$out/corpus/$1"; }
seed plain '; c\r\n[STANDARD]\r\nLogToFile=1\r\n  key = value \r\nstray\r\n[FOLDERS]\nbin_folder=/a/b/\n[standard]\rx=$1F\r'
seed utf8 '\357\273\277[BACKUP]\r\nbackup_data=1\r\nnavn=bl\303\245\r\n'
seed utf16le '\377\376[\000A\000]\000\r\000\n\000x\000=\0001\000'
seed utf16be '\376\377\000[\000A\000]\000\n\000x\000=\000-\0005'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
start=$(date +%s)
status=0
"$out/fuzz_settings" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/crashes/" "$out/corpus" >"$tmp/log" 2>&1 || status=$?
end=$(date +%s)
grep -E '^(#[0-9]+.*(DONE|pulse)|Done|==[0-9]+==ERROR|SUMMARY)' "$tmp/log" | tail -5
echo "fuzz_settings: $((end - start)) s, exit $status"
exit $status
