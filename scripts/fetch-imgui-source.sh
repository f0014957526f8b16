#!/usr/bin/env bash
# Fetches Dear ImGui 1.86's sources (the core and the backends of the same release) from
# Debian's own source package, for the cross builds: Debian's binary package is built for Linux
# only. The machine's apt sources name binary packages only, so this reads the archive they name
# and asks it for the source package through a private apt configuration; the system's apt
# settings are left as they are. dpkg-source checks the package against its signed .dsc.
#
#   scripts/fetch-imgui-source.sh [DEST]   prints the folder that holds imgui.cpp
#
# DEST defaults to $PELORA_DEPS_DIR/imgui (PELORA_DEPS_DIR: ~/.cache/pelora-send). A folder that
# already holds the sources is reused.
#
# On a Mac there is no Debian archive: the sources come from ImGui's own 1.86 release archive,
# which must match the SHA-256 pinned below.
set -euo pipefail

deps_dir=${PELORA_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pelora-send}
dest=${1:-$deps_dir/imgui}
version_wanted="1.86"

if [[ -f "$dest/imgui.cpp" && -f "$dest/backends/imgui_impl_opengl3.cpp" ]]; then
  echo "$dest"
  exit 0
fi

if [[ $(uname -s) == Darwin ]]; then
  # PINNED HASH MISSING: the SHA-256 of the 1.86 release archive could not be obtained on the
  # machine this was written on (no network beyond Debian's archive, and Debian's repacked
  # "+ds" tarball is a different file). Until a maintainer checks the archive against the
  # upstream release and writes its hash here, this path stops before using it.
  release_sha256=""
  release_url="https://github.com/ocornut/imgui/archive/refs/tags/v$version_wanted.tar.gz"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  curl -fsSL -o "$work/imgui.tar.gz" "$release_url"
  actual=$(shasum -a 256 "$work/imgui.tar.gz" | awk '{print $1}')
  if [[ -z "$release_sha256" ]]; then
    echo "fetch-imgui-source: no SHA-256 is pinned for ImGui $version_wanted's release archive" \
         "in $0; the download's is $actual. Check it against the upstream release and pin it." >&2
    exit 1
  fi
  if [[ "$actual" != "$release_sha256" ]]; then
    echo "fetch-imgui-source: $release_url has SHA-256 $actual, not $release_sha256" >&2
    exit 1
  fi
  tar -xzf "$work/imgui.tar.gz" -C "$work"
  unpacked="$work/imgui-$version_wanted"
  if ! grep -q "#define IMGUI_VERSION *\"$version_wanted\"" "$unpacked/imgui.h"; then
    echo "fetch-imgui-source: the release archive is not ImGui $version_wanted" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$dest")"
  rm -rf "$dest"
  mv "$unpacked" "$dest"
  echo "$dest"
  exit 0
fi

# The Debian archive and suite this machine installs from: the first binary source entry whose
# components include main (deb822 files first, then the one-line form).
archive="" suite=""
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] || continue
  read -r archive suite < <(awk '
    /^Types:/      { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/) }
    /^URIs:/       { uri = $2 }
    /^Suites:/     { s = $2 }
    /^Components:/ { main = ($0 ~ /[[:space:]]main([[:space:]]|$)/) }
    /^$/           { if (deb && main && uri != "" && s !~ /security/) { print uri, s; exit } deb = main = 0; uri = s = "" }
    END            { if (deb && main && uri != "" && s !~ /security/) print uri, s }' "$f" | head -n 1) || true
  [[ -n "$archive" ]] && break
done
if [[ -z "$archive" && -f /etc/apt/sources.list ]]; then
  read -r archive suite < <(awk '$1 == "deb" && / main/ && $3 !~ /security/ { print $2, $3; exit }' \
    /etc/apt/sources.list) || true
fi
if [[ -z "$archive" ]]; then
  echo "fetch-imgui-source: no Debian archive with 'main' found in the apt sources" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/archives/partial"
echo "deb-src $archive $suite main" > "$work/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
          -o "APT::Sandbox::User=root" -q)
apt-get "${apt_opts[@]}" update >&2
(cd "$work" && apt-get "${apt_opts[@]}" source imgui >&2)

unpacked=$(find "$work" -maxdepth 1 -type d -name 'imgui-*' | head -n 1)
if [[ -z "$unpacked" || ! -f "$unpacked/imgui.cpp" ]]; then
  echo "fetch-imgui-source: the source package did not unpack" >&2
  exit 1
fi
if ! grep -q "#define IMGUI_VERSION *\"$version_wanted\"" "$unpacked/imgui.h"; then
  echo "fetch-imgui-source: the archive's imgui is not $version_wanted:" \
       "$(grep '#define IMGUI_VERSION ' "$unpacked/imgui.h")" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "$dest"
