#!/usr/bin/env bash
# The whole suite again under sanitizers, each in a build folder of its own: ThreadSanitizer, then
# AddressSanitizer + UndefinedBehaviorSanitizer (`sanitize.sh thread` or `address` runs one). Left
# out are only the tests whose subject is an external program driving the plain build (a real
# host, a real browser): labels `host` and `e2e`.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}  # compilers at a time; the tests, which mostly wait, use every core

run() {  # build folder, sanitizers
  local dir=$1 sanitize=$2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPELORA_SANITIZE="$sanitize" -DPELORA_BENCH=OFF \
    -DPELORA_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE "host|e2e" --no-tests=error
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
# Mesa's llvmpipe rasterises on the calling thread: its worker threads are not ours to check.
export LP_NUM_THREADS=0
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
case "${1:-all}" in
  thread) run build-tsan thread ;;
  address) run build-asan address,undefined ;;
  all)
    run build-tsan thread
    run build-asan address,undefined
    ;;
  *) echo "usage: $0 [thread|address|all]" >&2; exit 2 ;;
esac
