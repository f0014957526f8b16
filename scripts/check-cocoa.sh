#!/usr/bin/env bash
# Checks our Cocoa code (every tracked .mm file under src/ and tools/) against GNUstep's AppKit
# headers: clang parses each file with -fsyntax-only and the strict warnings of our own targets,
# which catches a misspelt selector, a message that the receiver's class does not declare, an
# argument of the wrong type. Before that, a file with a misspelt selector must fail the same
# check, so that the check cannot quietly accept everything.
#
# What this is not: GNUstep is not Apple. Where the two declare things differently, Apple's
# declarations win (src/shell/cocoa/appkit_differences.h holds the few differences, in effect only
# under GNUSTEP). Nothing is compiled for macOS, linked or run here, and ARC's rules are not
# checked: GNUstep here is built on GCC's Objective-C runtime, for which clang has no ARC.
# (scripts/cross-check.sh macos compiles the files under src/ for macOS, with ARC and Apple's
# runtime ABI, and links them; the test's own .mm files, in tests/cocoa, are compiled for GNUstep
# and run by cocoa_gnustep_test, and tools/pelora-host's Cocoa editor host is compiled for GNUstep
# and run by pelora_host_gnustep_test.)
#
#   scripts/check-cocoa.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh macos-cross

missing() {
  echo "check-cocoa: $1 is missing: scripts/install-deps.sh macos-cross installs it" >&2
  exit 1
}
clang=$(command -v clang++-16 || command -v clang++ || true)
[[ -n "$clang" ]] || missing "clang++"
command -v gnustep-config > /dev/null || missing "gnustep-config (GNUstep's AppKit headers)"
# GNUstep's Foundation includes <objc/objc.h>, which GCC's Objective-C support provides.
objc_h=$(gcc -print-file-name=include/objc/objc.h 2> /dev/null || true)
[[ -f "$objc_h" ]] || missing "GCC's <objc/objc.h> (gobjc)"
imgui_dir=/usr/include/imgui
[[ -f "$imgui_dir/backends/imgui_impl_osx.h" ]] || missing "Dear ImGui's headers (libimgui-dev)"

flags=(-std=c++20 -fsyntax-only -x objective-c++ -fobjc-runtime=gnustep-1.9)
for word in $(gnustep-config --objc-flags); do
  case "$word" in
    -MMD | -MP | -W* | -g | -O* | -I.) ;;    # dependency files, its own warnings, optimisation
    -I*) flags+=(-isystem "${word#-I}") ;;   # system headers, as Apple's SDK headers are
    *) flags+=("$word") ;;
  esac
done
flags+=(-isystem "$(dirname "$objc_h")/.." -isystem "$imgui_dir" -isystem "$imgui_dir/backends"
        -Isrc -I.)
# The warnings of pelora_warnings (cmake/PeloraTargets.cmake).
flags+=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Werror)

canary=$(mktemp --suffix=.mm)
trap 'rm -f "$canary"' EXIT
printf '#import <Cocoa/Cocoa.h>\nvoid f(NSView* v) { [v setNeedsDisplayy:YES]; }\n' > "$canary"
if "$clang" "${flags[@]}" "$canary" 2> /dev/null; then
  echo "check-cocoa: a misspelt selector passed the check: the flags catch nothing" >&2
  exit 1
fi

mapfile -t files < <(git ls-files 'src/*.mm' 'tools/*.mm')
if [[ ${#files[@]} -eq 0 ]]; then
  echo "check-cocoa: no .mm files found" >&2
  exit 1
fi
failed=0
for file in "${files[@]}"; do
  if "$clang" "${flags[@]}" "$file"; then
    echo "check-cocoa: $file: ok"
  else
    echo "check-cocoa: $file: FAILED" >&2
    failed=1
  fi
done
exit "$failed"
