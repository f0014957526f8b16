#!/usr/bin/env bash
# The Mac side of install-deps.sh: checks for Apple's command line tools (clang, the SDK,
# codesign) and installs the libraries with Homebrew. Quick when they are there: it asks brew
# only for what is missing. Chromium is optional (the browser tests skip without it).
#
#   scripts/install-deps-macos.sh [--list]
#
# Not run on a Mac by the people who wrote it: it was written from Homebrew's documented
# commands and only checked for syntax on Linux.
set -euo pipefail

formulae=(cmake pkg-config boost nlohmann-json libsndfile googletest google-benchmark node clang-format)
casks=(font-dejavu)  # the editor embeds DejaVu Sans (Cyrillic text)
optional_casks=(chromium)

if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${formulae[@]}" "${casks[@]}"
  exit 0
fi

missing_tools=()
if ! xcrun --find clang++ >/dev/null 2>&1; then
  missing_tools+=("Apple's command line tools (run: xcode-select --install)")
fi
if ! command -v brew >/dev/null 2>&1; then
  missing_tools+=("Homebrew (see its home page for the one-line installer)")
fi
if [[ ${#missing_tools[@]} -gt 0 ]]; then
  echo "install-deps: missing, please install first:" >&2
  printf '  - %s\n' "${missing_tools[@]}" >&2
  exit 1
fi

missing=()
for f in "${formulae[@]}"; do
  brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing with Homebrew: ${missing[*]}"
  brew install "${missing[@]}"
fi
missing=()
for c in "${casks[@]}"; do
  brew list --cask "$c" >/dev/null 2>&1 || missing+=("$c")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing with Homebrew: ${missing[*]}"
  brew install --cask "${missing[@]}"
fi
for c in "${optional_casks[@]}"; do
  if ! brew list --cask "$c" >/dev/null 2>&1; then
    echo "install-deps: optional '$c' is not installed (brew install --cask $c);" \
         "the tests that need it are skipped"
  fi
done
