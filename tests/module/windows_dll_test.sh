#!/bin/sh
# The Windows bundle as a file: the DLL where hosts look for it, exactly the three VST3 exports,
# imports from system DLLs only (MinGW's own runtimes are linked in), no debug information in
# the DLL but all of it in the debug file beside the build that the DLL's debug link names, and a
# version resource.
#   windows_dll_test.sh OBJDUMP BUNDLE DEBUG_FILE
set -u
objdump=$1
bundle=$2
debug_file=$3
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
sections=$("$objdump" -h "$dll" | awk '$1 ~ /^[0-9]+$/ { print $2 }' | tr '\n' ' ')
echo "sections: $sections"
case " $sections " in *" .debug_"*) fail "the DLL still carries debug information" ;; esac
case " $sections " in *" .gnu_debuglink "*) ;; *) fail "the DLL has no debug link" ;; esac
case " $sections " in *" .rsrc "*) ;; *) fail "the DLL has no resources (no version resource)" ;; esac
"$objdump" -t "$dll" | grep -q "^no symbols$" || fail "the DLL still has a symbol table"
[ -f "$debug_file" ] || fail "no debug file at $debug_file"
"$objdump" -h "$debug_file" | grep -q " \.debug_info " || fail "$debug_file holds no debug information"
echo "DLL $(wc -c < "$dll") bytes, debug file $(wc -c < "$debug_file") bytes"
echo "PASS"
