#!/usr/bin/env bash
# Builds every libFuzzer target with clang (build folder build-fuzz) and runs each in turn:
#   short  about 20 s per fuzzer (CI)
#   long   about 10 min per fuzzer (make fuzz)
# Each run first replays the fuzzer's committed regressions, then fuzzes from its seed corpus
# (fuzz/<folder>/corpus) into a working corpus under build-fuzz/corpus/<name>. An input that
# crashes is written to fuzz/<folder>/regressions/, to be committed with its fix, and fails the
# run. The last line per fuzzer gives its executions.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  short) seconds=20 ;;
  long) seconds=600 ;;
  *) echo "usage: $0 short|long" >&2; exit 2 ;;
esac
build=build-fuzz
jobs=${JOBS:-$(nproc)}  # compilers at a time

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORA_FUZZ=ON -DPELORA_BENCH=OFF -DPELORA_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
summary=()
status=0
while read -r name folder; do
  [[ -n "$name" ]] || continue
  fuzzer="$build/fuzzers/$name"
  work="$build/corpus/$name"
  mkdir -p "$work" "$folder/regressions"
  mapfile -t regressions < <(find "$folder/regressions" -type f ! -name '.*' | sort)
  if [[ ${#regressions[@]} -gt 0 ]]; then
    echo "== $name: replaying ${#regressions[@]} regression inputs"
    "$fuzzer" "${regressions[@]}" >/dev/null 2>"$build/$name.replay.log" || {
      cat "$build/$name.replay.log" >&2
      summary+=("$name: FAILED, a regression input in $folder/regressions/ crashes it again")
      status=1
      continue
    }
  fi
  dict=()
  [[ -f "$folder/fuzz.dict" ]] && dict=("-dict=$folder/fuzz.dict")
  echo "== $name: fuzzing for $seconds s"
  log="$build/$name.log"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$folder/regressions/" "${dict[@]}" "$work" "$folder/corpus" >"$log" 2>&1; then
    outcome=clean
  else
    outcome="FAILED (input kept in $folder/regressions/)"
    tail -n 60 "$log" >&2
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("$name: ${runs:-?} executions in about $seconds s, $outcome")
done <"$build/fuzzers.txt"

printf '%s\n' "${summary[@]}"
exit "$status"
