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
# On a Mac there is no Debian archive: the sources come from ImGui's own 1.86 release archive.
# Either way, every file the build compiles or includes must match the SHA-256 pinned below.
# The pins were taken from Debian's source package, whose repack leaves these files as ImGui
# released them (it drops only examples/libs and misc/fonts, and its one patch adds a Makefile),
# so the same list checks the upstream archive and, on every Linux run, itself.
set -euo pipefail

deps_dir=${PELORA_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pelora-send}
dest=${1:-$deps_dir/imgui}
version_wanted="1.86"
pinned_sha256=(
  "b7b0532a3da507227de44a5af7981825f4faca2f5fc95afeefa95da88aa0f5f5  imconfig.h"
  "c677ad2e48073d943c89b153686c907414189ab6c75a4c8b44396a07dfd6dea9  imgui.h"
  "d05bec57d43e474a5db253eb1832b41fc172b169b42c0fd84705430e4f11b949  imgui_internal.h"
  "a53bcd85861ff53ca1526407db1f6fd2ad619636327dcf1e6318f33e545068dd  imstb_rectpack.h"
  "686a603897d8ff024fd7dbc4bfe582ebb66b4581b89b084d69f899a9076847d2  imstb_textedit.h"
  "87345e551d9f0060f7551c804fe7ed02e57580c0a22f979442660e2781a973b4  imstb_truetype.h"
  "f5831105e72d0737f1d42d615cfcb3039b36cb368e847822b9f574e12842b51a  imgui.cpp"
  "2df349550935f5cdb483b977d091feb12cd36c3209cbb64136a30fb47668ce13  imgui_draw.cpp"
  "e194e7c42700032fd74439c2ac926d41bc5934b4e4f16c411af8aa6d256b2b4e  imgui_tables.cpp"
  "22bd2042e0e6748a38e73f7854cbd69891e8fae9e49c8374f00770b3263e85d8  imgui_widgets.cpp"
  "787669f5a5343311937ef4f74fd8b524c56066f4131c5c41a819a0f6a541c92a  backends/imgui_impl_opengl3.h"
  "93e5ae2bfe172721f3ec475268d277e450593f4dd48870b69e5bbdb30e265609  backends/imgui_impl_opengl3.cpp"
  "f899e9c9d68e8351f3c748f180a0c9fc855b3ad2e86655a0fea5f34057fe8be9  backends/imgui_impl_opengl3_loader.h"
  "7ba4386865605e24214312b2ed2a4affb7d21696de83b5a12e11233454494034  backends/imgui_impl_osx.h"
  "5115c541de02f8624796da4884ad433ca98763438c167fbe7d300b721dfe5bad  backends/imgui_impl_osx.mm"
)

# Succeeds only when every pinned file in $1 has its pinned SHA-256; names each one that differs.
check_pinned_files() {
  local folder=$1 sum name actual bad=0
  for entry in "${pinned_sha256[@]}"; do
    sum=${entry%%  *} name=${entry#*  }
    if [[ ! -f "$folder/$name" ]]; then
      echo "fetch-imgui-source: $name is missing from the ImGui $version_wanted sources" >&2
      bad=1
      continue
    fi
    if command -v sha256sum >/dev/null 2>&1; then
      actual=$(sha256sum "$folder/$name" | awk '{print $1}')
    else
      actual=$(shasum -a 256 "$folder/$name" | awk '{print $1}')
    fi
    if [[ "$actual" != "$sum" ]]; then
      echo "fetch-imgui-source: $name has SHA-256 $actual, not the pinned $sum" >&2
      bad=1
    fi
  done
  return $bad
}

if [[ -f "$dest/imgui.cpp" ]] && check_pinned_files "$dest" 2>/dev/null; then
  echo "$dest"
  exit 0
fi

if [[ $(uname -s) == Darwin ]]; then
  release_url="https://github.com/ocornut/imgui/archive/refs/tags/v$version_wanted.tar.gz"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  curl -fsSL -o "$work/imgui.tar.gz" "$release_url"
  tar -xzf "$work/imgui.tar.gz" -C "$work"
  unpacked="$work/imgui-$version_wanted"
  if ! grep -q "#define IMGUI_VERSION *\"$version_wanted\"" "$unpacked/imgui.h"; then
    echo "fetch-imgui-source: the release archive is not ImGui $version_wanted" >&2
    exit 1
  fi
  check_pinned_files "$unpacked" || exit 1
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
check_pinned_files "$unpacked" || exit 1
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "$dest"
