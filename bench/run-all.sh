#!/usr/bin/env bash
# Runs every benchmark script in bench/ in turn: bench/run-all.sh BUILD_DIR
# The fuzz run and the crash-safety runs are not benchmarks; `make fuzz` and `make crash` run them.
set -euo pipefail
build=$(realpath "${1:?usage: bench/run-all.sh BUILD_DIR}")
here=$(dirname "$(realpath "$0")")
status=0
for script in "$here"/*.sh; do
  case "$(basename "$script")" in run-all.sh|fuzz.sh|crash.sh|crash-mirror.sh) continue ;; esac
  echo "== $(basename "$script" .sh)"
  bash "$script" "$build" || status=1
done
exit $status
