#!/usr/bin/env bash
# Fails on any #include under src/ that goes against the layer graph of src/layers.txt, printing
# the file and line. Each folder of src/ may include itself and the folders it points to, nothing
# else; Dear ImGui's headers count as the toolkit's. A folder missing from the graph is an error too.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=()
while IFS= read -r line; do
  [[ $line =~ ^([a-z_0-9]+):(.*)$ ]] || continue
  allowed[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]# }
done <src/layers.txt

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

for dir in src/*/; do
  folder=$(basename "$dir")
  [[ -v allowed[$folder] ]] || fail "src/$folder: a folder that the layer graph does not know"
done

while IFS= read -r -d '' file; do
  from=${file#src/}
  from=${from%%/*}
  [[ -v allowed[$from] ]] || continue  # reported above
  line_number=0
  while IFS= read -r line; do
    line_number=$((line_number + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*(include|import)[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
    target=${BASH_REMATCH[3]}
    if [[ ${BASH_REMATCH[2]} == '<' ]]; then
      [[ $target =~ ^imgui[^/]*\.h$ ]] || continue  # a system or other library header
      to=toolkit
    else
      [[ $target == */* ]] || continue  # beside the including file
      to=${target%%/*}
      [[ -v allowed[$to] ]] || continue  # not one of our folders (e.g. a platform header)
    fi
    [[ $to == "$from" ]] && continue
    [[ " ${allowed[$from]} " == *" $to "* ]] && continue
    fail "$file:$line_number: $from -> $to is not in the layer graph: $line"
  done <"$file"
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \
  -o -name '*.mm' -o -name '*.m' \) -print0 | sort -z)

if ((failures > 0)); then
  echo "check-layers: $failures include(s) against the layer graph" >&2
  exit 1
fi
echo "check-layers: every include under src/ follows the layer graph"
