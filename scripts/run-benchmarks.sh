#!/usr/bin/env bash
# Runs every benchmark executable of a build folder, one after the other (they share port 39741),
# and checks every figure each one reports (bench/verdict.mjs): a benchmark that failed, or a
# figure that is negative, not a number, or stands for nothing measured, fails the run. All of
# them run even after a failure; the failures are listed at the end.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
node=$(command -v node) || { echo "run-benchmarks: node is needed to check the figures" >&2; exit 1; }
figures=$(mktemp -d)
trap 'rm -rf "$figures"' EXIT
shopt -s nullglob
ran=0
failed=()
for exe in "$build"/bench/*/bench_*; do
  [[ -x "$exe" && -f "$exe" ]] || continue
  name=$(basename "$exe")
  echo "== $name"
  ran=1
  # The Google Benchmark executables also write their figures as JSON; bench_e2e (a script)
  # judges its own and ignores the options.
  json="$figures/$name.json"
  if ! "$exe" --benchmark_counters_tabular=true --benchmark_out="$json" --benchmark_out_format=json; then
    failed+=("$name (exit status)")
    continue
  fi
  if [[ -f "$json" ]] && ! "$node" "$here/bench/verdict.mjs" "$json"; then
    failed+=("$name (impossible figures)")
  fi
done
[[ $ran -eq 1 ]] || { echo "no benchmarks built in $build" >&2; exit 1; }
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "run-benchmarks: failed: ${failed[*]}" >&2
  exit 1
fi
