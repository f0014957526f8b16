#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Quick when they are
# already there: it asks apt only for what is missing. Root uses apt-get directly, others sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libboost-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libimgui-dev libstb-dev libx11-dev libgl-dev libglx-dev libgl1-mesa-dri libxtst-dev libpng-dev fonts-dejavu-core
  xvfb xauth x11-utils x11-apps xdotool imagemagick
  libsndfile1-dev
  ardour
  chromium
)
# Node.js may come from elsewhere than Debian on a developer's machine: only its absence counts.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
case "${1:-}" in
  --list) printf '%s\n' "${packages[@]}"; exit 0 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
