#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Quick when they are
# already there: it asks apt only for what is missing. Root uses apt-get directly, others sudo.
#
#   scripts/install-deps.sh [--list] [GROUP...]
#
# Groups: linux (the default: the Linux build, its tests and the demo; with it the e2e tests'
# locked npm packages), libcxx (the Linux build with clang 16 and libc++: scripts/libcxx-check.sh),
# macos-cross (the macOS cross-check: clang 16, lld, libc++, GNUstep's AppKit headers, the source
# of Dear ImGui), windows-cross (MinGW-w64 and Wine), relay (Janus, the WebRTC server of
# scripts/relay.sh and its browser test), all.
#
# On a Mac it installs the libraries with Homebrew instead (no groups there): Apple's command
# line tools provide clang and the SDK; Dear ImGui's sources come from fetch-imgui-source.sh.
set -euo pipefail

if [[ $(uname -s) == Darwin ]]; then
  exec "$(dirname "$0")/install-deps-macos.sh" "$@"
fi

packages=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libboost-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libimgui-dev libstb-dev libx11-dev libgl-dev libglx-dev libgl1-mesa-dri libxtst-dev libpng-dev fonts-dejavu-core
  xvfb xauth x11-utils x11-apps xdotool imagemagick
  libsndfile1-dev
  ardour
  chromium
  openssl iproute2
  zip unzip
  faketime
)
# Node.js may come from elsewhere than Debian on a developer's machine: only its absence counts.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
linux_packages=("${packages[@]}")

# clang 16 with its own libc++ compiles for macOS (the same libc++ serves the Linux clang build);
# musl's headers are the base of our overlay of Apple's system declarations; GNUstep's AppKit
# checks the Cocoa code, and with its X11 back end runs it on Xvfb (tests/cocoa); its headers
# and GCC's Objective-C ones (gobjc) also declare the classes for the cross-compiled Cocoa files,
# whose GL is Khronos' core profile header (libgl-dev); dpkg-dev
# unpacks Debian's imgui source package; the Rust libc crate's Apple module is the reference the
# overlay's values and the bundle's imports are checked with.
macos_cross_packages=(
  clang-16 lld-16 llvm-16 libc++-16-dev libc++abi-16-dev musl-dev
  libgnustep-gui-dev libgnustep-base-dev gnustep-back0.29-xlib gobjc libgl-dev dpkg-dev
  librust-libc-dev
)
# The Windows cross build takes GoogleTest from source and the header-only libraries from Debian;
# unshare and ip give its Wine runs a private network; zip and unzip make and check its archive.
windows_cross_packages=(
  cmake g++-mingw-w64-x86-64-posix googletest libboost-dev nlohmann-json3-dev fonts-dejavu-core
  wine64 wine dpkg-dev iproute2 xvfb xauth x11-utils xdotool imagemagick zip unzip
)
# The Linux build with clang 16 and libc++ (the libc++ of the macOS cross-check) takes GoogleTest
# from source too: Debian's library is built against libstdc++.
libcxx_packages=(clang-16 libc++-16-dev libc++abi-16-dev googletest)
# The relay for listeners elsewhere (scripts/relay.sh): Janus with its VideoRoom plugin and
# WebSocket transport; Node creates its room.
relay_packages=(janus)
command -v node >/dev/null 2>&1 || relay_packages+=(nodejs)

list_only=0 groups=()
for arg in "$@"; do
  case "$arg" in
    --list) list_only=1 ;;
    linux|libcxx|macos-cross|windows-cross|relay) groups+=("$arg") ;;
    all) groups+=(linux libcxx macos-cross windows-cross relay) ;;
    *) echo "install-deps: unknown group '$arg' (linux, libcxx, macos-cross, windows-cross, relay, all)" >&2; exit 2 ;;
  esac
done
[[ ${#groups[@]} -gt 0 ]] || groups=(linux)
packages=()
for g in "${groups[@]}"; do
  case "$g" in
    linux) packages+=("${linux_packages[@]}") ;;
    libcxx) packages+=("${libcxx_packages[@]}") ;;
    macos-cross) packages+=("${macos_cross_packages[@]}") ;;
    windows-cross) packages+=("${windows_cross_packages[@]}") ;;
    relay) packages+=("${relay_packages[@]}") ;;
  esac
done
if [[ $list_only -eq 1 ]]; then
  printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests' locked npm packages (playwright-core, TypeScript, React and its types, Vite, esbuild; next to the tests):
# the tests themselves only check that they are there.
if [[ " ${groups[*]} " == *" linux "* ]]; then
  "$(dirname "$0")/../tests/e2e/npm-setup.sh"
fi
