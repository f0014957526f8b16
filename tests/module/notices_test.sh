#!/bin/sh
# THIRD-PARTY-NOTICES against what the bundle's binary really holds: every library the linker
# pulled a member from (its map), every third-party header compiled into those members (their
# dependency files) and the embedded font files. A library the notices do not name fails; so
# does a shared library that is not one of the system's own. The bundle must carry both licence
# files, the same as the source's.
#   notices_test.sh MAP LINK_DIR SOURCE BUNDLE FONT_FILE...
# MAP is GNU ld's map (-Map) of the bundle's link, LINK_DIR the folder the link ran in (the map's
# relative paths start there).
set -u
map=$1
link_dir=$2
source=$3
bundle=$4
notices=$source/THIRD-PARTY-NOTICES
shift 4
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$map" ] || fail "no link map at $map"
[ -f "$notices" ] || fail "no notices file at $notices"

# Each entry's heading: the line between two rules of 78 "=" in the notices.
headings=$(awk '/^=+$/ && length($0) == 78 { rule = !rule; next } rule { print }' "$notices")
echo "notices:"
echo "$headings" | sed 's/^/  /'
named() {  # words...: whether one heading holds every word
  echo "$headings" | awk -v words="$*" '
    BEGIN { n = split(words, w, " ") }
    { hit = 1; for (i = 1; i <= n; ++i) if (index($0, w[i]) == 0) hit = 0; if (hit) found = 1 }
    END { exit found ? 0 : 1 }'
}
missing=""
need() {  # what-was-found notice-words...
  what=$1
  shift
  if named "$@"; then echo "  $what -> $*"; else missing="$missing
  $what (the notices name no \"$*\")"; fi
}

# The archives that gave members, and the loose objects the linker loaded.
archives=$(awk '/^Archive member included/ { on = 1; next }
                /^(Discarded|Allocating|Memory map|Linker script)/ { on = 0 }
                on && /^[^ ]+\(/ { sub(/\(.*/, ""); print }' "$map" | sort -u)
objects=$(awk '$1 == "LOAD" && $2 ~ /\.(o|obj)$/ { print $2 }' "$map" | sort -u)
shared=$(awk '$1 == "LOAD" && $2 ~ /\.so(\.[0-9]+)*$/ { print $2 }' "$map" | sort -u)
[ -n "$archives" ] || fail "the map lists no archive members: not a GNU ld map of the bundle?"

echo "linked in:"
for file in $archives $objects; do
  base=$(basename "$file")
  case "$file" in
    # The GCC runtimes, and GCC's start and end files (crtbegin, crtend).
    */libstdc++.a|*/libgcc.a|*/libgcc_eh.a|*/crtbegin*.o|*/crtend*.o) need "$base" libstdc++ libgcc ;;
    */libimgui.a) need "$base" "Dear ImGui" ;;
    */libstb.a) need "$base" stb ;;
    # winpthreads, as MinGW-w64 installs it.
    */libpthread.a|*/libwinpthread.a) case "$file" in
        *mingw32*) need "$base" winpthreads ;;
        *) need "$base" "(unknown: a static libpthread)" ;;
      esac ;;
    */libmingw32.a|*/libmingwex.a|*/libmsvcrt.a|*/libmoldname.a|*/dllcrt2.o|*/crt2.o) need "$base" mingw-w64-crt ;;
    # Windows' import libraries: the calls into the system's DLLs, no code of the library.
    */libkernel32.a|*/libuser32.a|*/libgdi32.a|*/libopengl32.a|*/libws2_32.a|*/libbcrypt.a) echo "  $base -> Windows' own DLL" ;;
    # The C library's start files, which it lets any program link without condition.
    */crti.o|*/crtn.o) echo "  $base -> the C library's start file" ;;
    /*) missing="$missing
  $file (a library the notices do not name)" ;;
    *) echo "  $base -> this build's own" ;;
  esac
done

echo "shared libraries (imported, not shipped):"
for file in $shared; do
  base=$(basename "$file")
  case "$base" in
    libc.so*|libm.so*|libmvec.so*|ld-linux*.so*|libX11.so*|libGLX.so*|libOpenGL.so*|libGL.so*) echo "  $base" ;;
    *) missing="$missing
  $file (a shared library that is not the system's own)" ;;
  esac
done

# The headers of the members the linker took, from the compiler's dependency files (FILE.d
# beside each object, under the archive's folder).
echo "third-party headers compiled in:"
members=$(awk '/^Archive member included/ { on = 1; next }
               /^(Discarded|Allocating|Memory map|Linker script)/ { on = 0 }
               on && /^[^ ]+\(/ { print }' "$map" | sort -u)
depfiles=$(echo "$members" | while IFS= read -r entry; do
  archive=${entry%%(*}
  member=${entry#*(}
  member=${member%)*}
  case "$archive" in /*) continue ;; esac  # only this build's archives have dependency files
  dir=$(dirname "$link_dir/$archive")
  find "$dir/CMakeFiles" -name "$member.d" 2>/dev/null
done | sort -u)
[ -n "$depfiles" ] || fail "no dependency files for the linked members"
header_libraries=$(cat $depfiles 2>/dev/null | tr ' \\' '\n\n' | awk '
  /\/boost\// { print "Boost" }
  /\/nlohmann\// { print "nlohmann/json" }
  /\/imgui[^\/]*\.h$|\/imgui\// { print "Dear ImGui" }
  /\/stb_[a-z_]*\.h$/ { print "stb" }' | sort -u)
while IFS= read -r library; do
  # shellcheck disable=SC2086  # a library's name is its words
  [ -z "$library" ] || need "headers of $library" $library
done <<EOF
$header_libraries
EOF

echo "embedded fonts:"
for font in "$@"; do
  family=$(basename "$font" | sed 's/\.[a-z]*$//; s/\(Sans\|Serif\|Mono\|-\).*//')
  need "$(basename "$font")" "$family"
done

[ -z "$missing" ] || fail "not in THIRD-PARTY-NOTICES:$missing"
for file in LICENSE THIRD-PARTY-NOTICES; do
  cmp -s "$source/$file" "$bundle/Contents/Resources/$file" ||
    fail "the bundle's Contents/Resources/$file is missing or differs from the source's"
done
echo "the bundle carries LICENSE and THIRD-PARTY-NOTICES"
echo "PASS"
