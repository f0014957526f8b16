#!/usr/bin/env bash
# The suite again under sanitizers, each in a build folder of its own: the ring and the bridge
# (where threads meet) under ThreadSanitizer, the rest under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
threaded='frame_ring|bridge|lib'

run() {  # folder, sanitizers, ctest label arguments...
  local dir=$1 sanitize=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPELORA_SANITIZE="$sanitize" -DPELORA_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run build-tsan thread -L "$threaded"
run build-asan address,undefined -LE "$threaded|sanitizer_exempt"
