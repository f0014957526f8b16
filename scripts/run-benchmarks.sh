#!/usr/bin/env bash
# Runs every benchmark executable of a build folder, one after the other (they share port 39741).
set -euo pipefail
build=${1:-build}
shopt -s nullglob
ran=0
for exe in "$build"/bench/*/bench_*; do
  [[ -x "$exe" && -f "$exe" ]] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true
  ran=1
done
[[ $ran -eq 1 ]] || { echo "no benchmarks built in $build" >&2; exit 1; }
