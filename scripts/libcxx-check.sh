#!/usr/bin/env bash
# The suite again, built by clang 16 against LLVM's libc++ (the C++ library of macOS) instead of
# GCC's libstdc++, in a build folder of its own (build-libcxx): code that leans on what only
# libstdc++ offers, or on its headers' transitive includes, fails here first. The same clang and
# libc++ serve the macOS cross-check. GoogleTest is built from Debian's source, as Debian's
# library is built against libstdc++; the benchmarks (Google Benchmark, likewise) stay out. The
# whole suite runs, the real host (Ardour, itself built with libstdc++) and the browser included:
# the bundle carries its own libc++, as a macOS bundle does. Only the two long runs of the
# browser's player against a drifting sender clock (label player_drift) are the plain build's alone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}  # compilers at a time; the tests, which mostly wait, use every core
build=build-libcxx

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORA_GTEST_SOURCE_DIR=/usr/src/googletest -DPELORA_BENCH=OFF -DPELORA_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE player_drift --no-tests=error
