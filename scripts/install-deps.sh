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
# scripts/relay.sh and its browser test, unpacked into $PELORA_DEPS_DIR: see below), all.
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
# WebSocket transport; Node creates its room. Debian's janus package is not installed: with it
# comes a janus service, enabled, that runs the stock configuration of /etc/janus (port 8188 on
# every address, rooms for anyone). Only the libraries it depends on are installed (the package's
# own list, read from apt: these are libraries, with no service among them); the package itself
# is fetched by apt-get download, which checks it against the archive's signed lists, and
# unpacked into $deps_dir/janus-VERSION, which $deps_dir/janus names and scripts/relay.sh runs.
# Nothing of it is registered with dpkg, and nothing under /etc changes.
deps_dir=${PELORA_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pelora-send}
relay_packages=()
command -v node >/dev/null 2>&1 || relay_packages+=(nodejs)
janus_version() { apt-cache policy janus 2>/dev/null | sed -n 's/^ *Candidate: //p'; }
# The first of each Depends alternative, without its version: "libc6 (>= 2.34), libx | liby, ...".
janus_libraries() {
  apt-cache show --no-all-versions janus 2>/dev/null | sed -n 's/^Depends: //p' | tr ',' '\n' |
    sed 's/|.*//; s/(.*)//; s/:any//; s/ //g' | grep -v '^$'
}

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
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
    relay)
      # The archive's lists name janus only after an apt-get update on a fresh system.
      if [[ $list_only -eq 0 && ( -z "$(janus_version)" || "$(janus_version)" == "(none)" ) ]]; then
        "${sudo_cmd[@]}" apt-get update -q
      fi
      mapfile -t janus_deps < <(janus_libraries)
      if [[ ${#janus_deps[@]} -eq 0 ]]; then
        echo "install-deps: this system's apt knows no janus package (Debian 12 has 1.1.2)" >&2
        exit 1
      fi
      packages+=("${relay_packages[@]}" "${janus_deps[@]}") ;;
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
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Janus, unpacked for the project (see relay_packages), unless this version is there already. The
# unpacked binary is run once, to see that every library it links against is installed.
if [[ " ${groups[*]} " == *" relay "* ]]; then
  version=$(janus_version)
  tree="$deps_dir/janus-$version"
  if [[ ! -x "$tree/usr/bin/janus" ]]; then
    echo "Unpacking Debian's janus $version into $tree"
    mkdir -p "$deps_dir"
    download=$(mktemp -d)
    partial="$deps_dir/.janus-$version.partial"
    trap 'rm -rf "$download" "$partial"' EXIT
    # As root, apt downloads as its own user, who must be able to write there (else it warns).
    [[ $(id -u) -ne 0 ]] || chown _apt "$download" 2>/dev/null || true
    (cd "$download" && apt-get download -q "janus=$version")
    rm -rf "$partial"
    dpkg-deb -x "$download"/janus_*.deb "$partial"
    if ! "$partial/usr/bin/janus" --help >/dev/null; then
      echo "install-deps: the unpacked janus does not run: a library it needs is missing" >&2
      exit 1
    fi
    rm -rf "$tree"
    mv "$partial" "$tree"
  fi
  # The name relay.sh runs, then what older versions left.
  ln -sfn "janus-$version" "$deps_dir/janus"
  for old in "$deps_dir"/janus-*; do
    [[ "$old" == "$tree" ]] || rm -rf "$old"
  done
fi

# The tests' locked npm packages (playwright-core, TypeScript, React and its types, Vite, esbuild; next to the tests):
# the tests themselves only check that they are there.
if [[ " ${groups[*]} " == *" linux "* ]]; then
  "$(dirname "$0")/../tests/e2e/npm-setup.sh"
fi
