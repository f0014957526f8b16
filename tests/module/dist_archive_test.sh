#!/bin/sh
# The archive a user downloads, made from this build by scripts/dist.sh, unpacked into a fresh
# folder and loaded from there as a host would: its name, the bundle's moduleinfo.json and the
# factory's answers carry the one project version; the binary is stripped; the licence files and
# INSTALL.txt are in it; SHA256SUMS checks; no macOS archive is made off a Mac; pelora-host passes
# audio through the unpacked bundle unchanged.
#   dist_archive_test.sh PLATFORM BUILD PELORA_HOST OBJDUMP SOURCE
# PELORA_HOST_RUNNER, when set, is the program that runs PELORA_HOST (Wine for Windows).
set -u
platform=$1
build=$2
host=$3
objdump=$4
source=$5
fail() { echo "FAIL: $*"; exit 1; }
run_host() { ${PELORA_HOST_RUNNER:-} "$host" "$@"; }

work=$(mktemp -d "$build/dist-test.XXXXXX") || fail "cannot make a folder in $build"
trap 'rm -rf "$work"' EXIT
archive=$("$source/scripts/dist.sh" archive "$platform" "$build" "$work/out") ||
  fail "dist.sh could not make the $platform archive"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
case "$platform" in
  linux) suffix=linux-x86_64 code="Contents/x86_64-linux/Pelora Send.so" ;;
  windows) suffix=windows-x86_64 code="Contents/x86_64-win/Pelora Send.vst3" ;;
  *) fail "no archive test for $platform" ;;
esac
name=Pelora-Send-$version-$suffix
[ "$(basename "$archive")" = "$name.zip" ] || fail "the archive is $(basename "$archive"), not $name.zip"
echo "archive: $name.zip, $(wc -c < "$archive") bytes"

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$archive") || fail "unzip failed"
outside=$(cd "$work/unpacked" && find . -mindepth 1 -maxdepth 1 ! -name "$name")
[ -z "$outside" ] || fail "the archive has files outside its folder $name: $outside"
bundle="$work/unpacked/$name/Pelora Send.vst3"
for file in "$name/INSTALL.txt" "$name/Pelora Send.vst3/$code" \
            "$name/Pelora Send.vst3/Contents/Resources/moduleinfo.json"; do
  [ -f "$work/unpacked/$file" ] || fail "the archive lacks $file"
done
for file in LICENSE THIRD-PARTY-NOTICES; do
  cmp -s "$source/$file" "$bundle/Contents/Resources/$file" ||
    fail "the archive's Contents/Resources/$file is missing or differs from the source's"
done
grep -q "Pelora Send $version" "$work/unpacked/$name/INSTALL.txt" ||
  fail "INSTALL.txt does not name Pelora Send $version"
grep -q "Uninstall" "$work/unpacked/$name/INSTALL.txt" || fail "INSTALL.txt does not say how to uninstall"
# Line ends as the platform's own editors read them: CRLF on Windows (Notepad), LF elsewhere; the
# last line ended too.
install_txt="$work/unpacked/$name/INSTALL.txt"
lines=$(wc -l < "$install_txt")
returns=$(tr -cd '\r' < "$install_txt" | wc -c)
crlf_lines=$(grep -c "$(printf '\r')\$" "$install_txt")
[ "$(tail -c 1 "$install_txt" | od -An -c | tr -d ' ')" = '\n' ] || fail "INSTALL.txt's last line has no line end"
case "$platform" in
  windows) [ "$lines" -gt 0 ] && [ "$returns" -eq "$lines" ] && [ "$crlf_lines" -eq "$lines" ] ||
    fail "INSTALL.txt's $lines lines are not all ended by CRLF ($crlf_lines are; $returns CRs)" ;;
  *) [ "$returns" -eq 0 ] || fail "INSTALL.txt has $returns CRs: LF line ends here" ;;
esac

sections=$("$objdump" -h "$bundle/$code" | awk '$1 ~ /^[0-9]+$/ { print $2 }' | tr '\n' ' ')
case " $sections " in
  *" .debug_"*) fail "the archive's binary carries debug information: $sections" ;;
esac
# A symbol's line: an address first (ELF, GNU's and LLVM's objdump) or "[ n](sec" (PE).
symbols=$("$objdump" -t "$bundle/$code" | grep -c -E '^([0-9a-f]{8,} |\[ *[0-9]+\]\(sec)')
[ "$symbols" -eq 0 ] || fail "the archive's binary has a symbol table ($symbols symbols)"
echo "binary: $(wc -c < "$bundle/$code") bytes, no debug information or symbol table"

# The one version: the archive's name, moduleinfo.json and the factory loaded from the archive.
file_version=$(sed -n 's/^  "Version": "\(.*\)",$/\1/p' "$bundle/Contents/Resources/moduleinfo.json")
[ "$file_version" = "$version" ] || fail "moduleinfo.json says version '$file_version', the archive $version"
info=$(run_host --info "$bundle") || fail "pelora-host --info on the unpacked bundle exited with $?"
echo "$info" | grep -q "cid 50656C6F726153746572656F53656E64, name \"Pelora Send\"" ||
  fail "the unpacked bundle's factory does not list the class: $info"
echo "$info" | grep -q "version \"$version\"" || fail "the factory's version is not $version: $info"

# The checksums file covers the archive and checks, also when made again over the last one (a
# second make dist): it never lists itself.
for round in first second; do
  "$source/scripts/dist.sh" sums "$work/out" >/dev/null || fail "dist.sh sums failed ($round run)"
  (cd "$work/out" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not check ($round run)"
  [ "$(wc -l < "$work/out/SHA256SUMS")" -eq 1 ] ||
    fail "SHA256SUMS lists other files than the archive ($round run): $(cat "$work/out/SHA256SUMS")"
  grep -q "  $name.zip\$" "$work/out/SHA256SUMS" || fail "SHA256SUMS does not list $name.zip ($round run)"
done
# Never a macOS archive from here: what builds for macOS on this machine is a check, not a plug-in.
if [ "$(uname -s)" != Darwin ]; then
  if "$source/scripts/dist.sh" archive macos "$build" "$work/macos" >/dev/null 2>&1; then
    fail "dist.sh made a macOS archive off a Mac"
  fi
  [ ! -e "$work/macos" ] || [ -z "$(ls -A "$work/macos")" ] || fail "dist.sh left files for macOS"
fi

# The receiver's package, which make dist packs beside the archives, carries the same version.
if [ -f "$source/web/package.json" ]; then
  grep -q "^  \"version\": \"$version\",\$" "$source/web/package.json" ||
    fail "web/package.json's version is not the project's $version"
fi

run=$(run_host --seconds 0.3 --block 64 "$bundle") || fail "a run of the unpacked bundle exited with $?"
echo "$run" | tail -n 1
echo "$run" | grep -q 'every output block equalled its input' || fail "output differed from input"
echo "PASS"
