#!/bin/sh
# pelora-host against the bundle of this build: the class listing, a short real-time run in which
# every block passes through unchanged, usage errors, and the help and refusals of a build that
# lacks sound files and the editor (the Windows one).
#   pelora_host_test.sh PELORA_HOST BUNDLE
# PELORA_HOST_RUNNER, when set, is the program that runs PELORA_HOST (a cross build's emulator).
set -u
host=$1
bundle=$2
fail() { echo "FAIL: $*"; exit 1; }
run_host() { ${PELORA_HOST_RUNNER:-} "$host" "$@"; }

info=$(run_host --info "$bundle") || fail "--info exited with $?"
echo "$info"
echo "$info" | grep -q 'cid 50656C6F726153746572656F53656E64, name "Pelora Send"' ||
  fail "--info does not list the class"
echo "$info" | grep -q 'subcategories "Fx|Network|Stereo"' || fail "--info lacks the subcategories"

start=$(date +%s%N)
run=$(timeout 20 ${PELORA_HOST_RUNNER:-} "$host" --seconds 0.5 --block 64 --rate 44100 "$bundle") ||
  fail "a half-second run exited with $?"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "$run"
echo "$run" | grep -q 'processing at 44100 Hz in blocks of 64 frames' || fail "no processing line"
echo "$run" | grep -q 'every output block equalled its input' || fail "output differed from input"
# Blocks go at the pace of real time: half a second of audio takes at least 0.4 s.
[ "$elapsed_ms" -ge 400 ] || fail "half a second of audio took only $elapsed_ms ms"

run_host --block 0 "$bundle" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a bad option does not exit with 2"
run_host /nonexistent.vst3 >/dev/null 2>&1
[ $? -eq 2 ] || fail "a missing bundle does not exit with 2"
help=$(run_host --help) || fail "--help exited with $?"
case "$host" in
  *.exe)
    echo "$help" | grep -q "The Windows build of pelora-host" || fail "--help does not say it is the Windows build"
    echo "$help" | grep -q "there is no .so here" || fail "--help does not say that the bundle holds a DLL"
    # Each option the Windows build lacks is refused with what it lacks, and exit status 2.
    for refused in "--editor:no editor window" "--input song.wav:reads no sound files"; do
      option=${refused%%:*}
      reason=${refused#*:}
      # shellcheck disable=SC2086  # the option and its value are two words
      message=$(run_host $option "$bundle" 2>&1 >/dev/null)
      status=$?
      [ "$status" -eq 2 ] || fail "$option exited with $status, not 2"
      echo "$message" | grep -q -- "${option%% *} is not in the Windows build: .*$reason" ||
        fail "$option is refused without saying what the Windows build lacks: $(echo "$message" | head -n 1)"
    done
    ;;
  *)
    for option in --editor --input; do
      echo "$help" | grep -q -- "^  $option" || fail "--help does not list $option"
    done
    ;;
esac
echo "PASS"
