#!/bin/sh
# Fuzzes, with libFuzzer, the settings file reader and writer and then the FTP reply reader, each
# for a bounded time.
#   bench/fuzz.sh [SECONDS]    (each; default $FUZZ_SECONDS, else 60)
# Builds into build-fuzz beside the sources, whatever build folder run-all.sh passes; a crash
# leaves its input in build-fuzz/crashes/.
set -eu

case "${1:-}" in
'' | *[!0-9]*) seconds=${FUZZ_SECONDS:-60} ;;
*) seconds=$1 ;;
esac
src=$(cd "$(dirname "$0")/.." && pwd)
out="$src/build-fuzz"
mkdir -p "$out/corpus/settings" "$out/corpus/ftpreply" "$out/crashes"

qt_flags=$(pkg-config --cflags --libs Qt6Core)
build() {
    name=$1
    shift
    # -O2 runs the readers about 1.7 times as many inputs a second as -O1 did.
    # shellcheck disable=SC2086
    clang++ -std=c++20 -O2 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$src" "$src/bench/fuzz/$name.cpp" "$@" $qt_flags -o "$out/$name"
}
build fuzz_settings "$src/shared/kv_reg/inifile.cpp" "$src/platform/codepage.cpp"
build fuzz_ftpreply "$src/ftp/ftpreply.cpp"

# A few inputs to start from.
seed() { printf "$3" > "$out/corpus/$1/$2"; }
seed settings plain '; c\r\n[STANDARD]\r\nLogToFile=1\r\n  key = value \r\nstray\r\n[FOLDERS]\nbin_folder=/a/b/\n[standard]\rx=$1F\r'
seed settings utf8 '\357\273\277[BACKUP]\r\nbackup_data=1\r\nnavn=bl\303\245\r\n'
seed settings utf16le '\377\376[\000A\000]\000\r\000\n\000x\000=\0001\000'
seed settings utf16be '\376\377\000[\000A\000]\000\n\000x\000=\000-\0005'
seed ftpreply login '220-Velkommen\r\n220 klar\r\n331 passord\r\n230 inne\r\n'
seed ftpreply pipelined '150 go\r\n226 ferdig\n213 12\r\n211-a\r\n 211 b\r\n211\r\n'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fuzz() {
    name=$1
    corpus=$2
    start=$(date +%s)
    result=0
    # libFuzzer's timeout is wall time: on a busy machine a short one stops the run on an input
    # that takes milliseconds alone.
    "$out/$name" -max_total_time="$seconds" -max_len=4096 -timeout=120 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/crashes/" "$out/corpus/$corpus" \
        >"$tmp/$name.log" 2>&1 || result=$?
    end=$(date +%s)
    grep -E '^(#[0-9]+.*(DONE|pulse)|Done|==[0-9]+==ERROR|SUMMARY|stat::number_of_executed_units)' \
        "$tmp/$name.log" | tail -5
    echo "$name: $((end - start)) s, exit $result"
    [ "$result" -eq 0 ] || status=$result
}
fuzz fuzz_settings settings
fuzz fuzz_ftpreply ftpreply
exit $status
