#!/usr/bin/env bash
# What can be checked of the macOS build on Linux, without a Mac: every translation unit of the
# bundle compiled for x86_64-apple-macos10.13 and arm64-apple-macos11 (clang 16, libc++, our
# overlay of Apple's system declarations: cmake/macos-cross.cmake), the Cocoa shell's
# Objective-C++ included (ARC, Apple's runtime ABI, GNUstep's AppKit declarations with Apple's
# where they differ), the Mach-O bundle linked with ld64.lld for each architecture, naming the
# frameworks a link on a Mac names, and joined into a universal one; then its exports, imports,
# load commands, Info.plist and layout checked (scripts/check-macos-bundle.py). Only ImGui's
# macOS backend is left out (it needs Apple's Carbon and GameController headers). Nothing here
# runs macOS code.
#
#   scripts/cross-check.sh macos [BUILD_PREFIX]   build folders BUILD_PREFIX-x86_64, -arm64 and
#                                                 -universal (default build-macos)
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} != macos ]]; then
  echo "usage: scripts/cross-check.sh macos [BUILD_PREFIX]" >&2
  exit 2
fi
prefix=${2:-build-macos}
jobs=${JOBS:-8}
started=$(date +%s)

./scripts/install-deps.sh macos-cross
imgui_dir=$(./scripts/fetch-imgui-source.sh)
llvm_bin=/usr/lib/llvm-16/bin

# The overlay's structures against the Apple layouts they were written from.
overlay=cmake/macos-sdk-overlay
for target in x86_64-apple-macos10.13 arm64-apple-macos11; do
  "$llvm_bin/clang++" --target="$target" -std=c++20 -fsyntax-only -nostdinc -nostdinc++ \
    -isystem "$overlay/libcxx" -isystem /usr/lib/llvm-16/include/c++/v1 \
    -isystem "$("$llvm_bin/clang++" -print-resource-dir)/include" -isystem "$overlay/include" \
    -isystem "/usr/include/$(uname -m)-linux-musl" "$overlay/layout_check.cpp"
done
echo "cross-check: overlay layouts match for x86_64 and arm64"

# Both slices get the same Objective-C class names, as in one universal build on a Mac. Each
# run configures afresh: the toolchain's flags only reach a new cache.
objc_build_id=$(tr -dc 0-9a-z </dev/urandom | head -c 10 || true)
for arch in x86_64 arm64; do
  build="$prefix-$arch"
  cmake --fresh -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross.cmake \
    -DPELORA_MACOS_ARCH="$arch" -DPELORA_IMGUI_SOURCE_DIR="$imgui_dir" \
    -DPELORA_OBJC_BUILD_ID="$objc_build_id" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
    grep -E "error|Error" "$build/build.log" | head -40 >&2
    echo "cross-check: the $arch build failed (whole log: $build/build.log)" >&2
    exit 1
  }
  echo "cross-check: $arch built"
done

# One universal bundle: the x86_64 bundle's folder with both architectures in its executable.
universal="$prefix-universal"
bundle="Pelora Send.vst3"
rm -rf "$universal"
mkdir -p "$universal"
cp -R "$prefix-x86_64/$bundle" "$universal/"
"$llvm_bin/llvm-lipo" -create "$prefix-x86_64/$bundle/Contents/MacOS/Pelora Send" \
  "$prefix-arm64/$bundle/Contents/MacOS/Pelora Send" \
  -output "$universal/$bundle/Contents/MacOS/Pelora Send"

python3 scripts/check-macos-bundle.py --source . --universal "$universal/$bundle" \
  "$prefix-x86_64" "$prefix-arm64"
echo "cross-check: macOS done in $(( $(date +%s) - started )) s (compiled and linked, not run)"
