#!/bin/sh
# The Windows bundle as a file: the DLL where hosts look for it, exactly the three VST3 exports,
# and imports from system DLLs only (MinGW's own runtimes are linked in).
#   windows_dll_test.sh OBJDUMP BUNDLE
set -u
objdump=$1
bundle=$2
fail() { echo "FAIL: $*"; exit 1; }

name=$(basename "$bundle" .vst3)
dll="$bundle/Contents/x86_64-win/$name.vst3"
[ -f "$dll" ] || fail "no DLL at $dll"
headers=$("$objdump" -p "$dll") || fail "objdump cannot read $dll"
echo "$headers" | grep -q "file format pei-x86-64" || fail "$dll is not a 64-bit Windows DLL"

exports=$(echo "$headers" | awk '
  /\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && /^[[:space:]]*\[/ { print $NF; next }
  table { table = 0 }' | sort | tr '\n' ' ')
echo "exports: $exports"
[ "$exports" = "ExitDll GetPluginFactory InitDll " ] ||
  fail "the exports are not exactly GetPluginFactory, InitDll and ExitDll"

imports=$(echo "$headers" | awk '/DLL Name:/ { print toupper($3) }' | sort -u | tr '\n' ' ')
echo "imports: $imports"
for dll_name in $imports; do
  case "$dll_name" in
    KERNEL32.DLL|USER32.DLL|GDI32.DLL|OPENGL32.DLL|WS2_32.DLL|BCRYPT.DLL|MSVCRT.DLL) ;;
    *) fail "imports $dll_name, which is not a system DLL of the allowed set" ;;
  esac
done
echo "PASS"
