#!/usr/bin/env bash
# The archives a user downloads (`make dist`), from builds that are already made.
#
#   scripts/dist.sh archive PLATFORM BUILD OUT   one archive, PLATFORM linux, windows or macos,
#                                                from the build folder BUILD, into the folder OUT
#                                                (its name is printed)
#   scripts/dist.sh sums DIST                    DIST/SHA256SUMS for every other file in DIST
#
# An archive Pelora-Send-<version>-<platform>.zip holds one folder of that name with the bundle
# "Pelora Send.vst3" (its binary stripped; moduleinfo.json, LICENSE and THIRD-PARTY-NOTICES in
# Contents/Resources) and the platform's INSTALL.txt (packaging/). The version is the build's
# CMake project version, the one its factory, moduleinfo.json and plist or version resource carry.
# A macOS archive is made only on a Mac: the cross build here is a check, not a loadable plug-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle_name="Pelora Send.vst3"
die() { echo "dist: $*" >&2; exit 1; }
stage=""
trap '[[ -z "$stage" ]] || rm -rf "$stage"' EXIT

sha256() {  # files...: "digest  name" lines
  if command -v sha256sum >/dev/null; then sha256sum "$@"; else shasum -a 256 "$@"; fi
}

project_version() {  # build: the project version the build was configured with
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [[ -n "$version" ]] || die "$1 is not a configured build folder (no project version in its CMakeCache.txt)"
  echo "$version"
}

# Strips the bundle's binary in place; a Mac's ad-hoc signature is made again over the result.
strip_binary() {  # platform bundle
  local platform=$1 bundle=$2
  case "$platform" in
    linux)
      local so
      so=$(find "$bundle/Contents" -path "*-linux/*.so" -type f)
      [[ -n "$so" ]] || die "no shared object in $bundle"
      strip --strip-all "$so" ;;
    windows)
      # Stripped at link time; its debug information stays in the build folder.
      [[ -f "$bundle/Contents/x86_64-win/Pelora Send.vst3" ]] || die "no DLL in $bundle" ;;
    macos)
      strip -x "$bundle/Contents/MacOS/Pelora Send"
      codesign --force --sign - "$bundle" ;;
  esac
}

archive() {  # platform build out
  local platform=$1 build=$2 out=$3 version suffix name stage
  case "$platform" in
    linux) suffix=linux-x86_64 ;;
    windows) suffix=windows-x86_64 ;;
    macos)
      [[ $(uname -s) == Darwin ]] ||
        die "a macOS archive is made on a Mac only: the cross build here is not a loadable plug-in"
      suffix=macos-universal ;;
    *) die "unknown platform '$platform' (linux, windows or macos)" ;;
  esac
  [[ -d "$build/$bundle_name" ]] || die "no $bundle_name in $build: build it first"
  for resource in moduleinfo.json LICENSE THIRD-PARTY-NOTICES; do
    [[ -f "$build/$bundle_name/Contents/Resources/$resource" ]] ||
      die "$build/$bundle_name lacks Contents/Resources/$resource"
  done
  version=$(project_version "$build")
  name="Pelora-Send-$version-$suffix"
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  stage=$(mktemp -d)
  mkdir -p "$stage/$name"
  cp -R "$build/$bundle_name" "$stage/$name/"
  strip_binary "$platform" "$stage/$name/$bundle_name"
  sed "s/@VERSION@/$version/g" "$root/packaging/INSTALL-$platform.txt" > "$stage/$name/INSTALL.txt"
  if [[ $platform == windows ]]; then  # Notepad reads CRLF line ends
    sed -i 's/$/\r/' "$stage/$name/INSTALL.txt"
  fi
  rm -f "$out/$name.zip"
  # -X: no extra attributes (owners, times beyond the basic one), so archives differ only in content.
  (cd "$stage" && zip -q -r -X "$out/$name.zip" "$name")
  rm -rf "$stage"
  echo "$out/$name.zip"
}

sums() {  # dist
  local dist=$1
  (
    cd "$dist"
    files=()
    for file in *; do
      [[ -f "$file" && "$file" != SHA256SUMS ]] && files+=("$file")
    done
    [[ ${#files[@]} -gt 0 ]] || die "nothing in $dist to sum"
    sha256 "${files[@]}" > SHA256SUMS
  )
  echo "$dist/SHA256SUMS"
}

case "${1:-}" in
  archive) [[ $# -eq 4 ]] || die "usage: dist.sh archive PLATFORM BUILD OUT"; archive "$2" "$3" "$4" ;;
  sums) [[ $# -eq 2 ]] || die "usage: dist.sh sums DIST"; sums "$2" ;;
  *) die "usage: dist.sh archive PLATFORM BUILD OUT | dist.sh sums DIST" ;;
esac
