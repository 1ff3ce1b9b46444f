#!/usr/bin/env bash
# Times zelk against cat on large generated WAV files, in the same run:
#   bench/run.sh [BUILD_DIR]     (default: build, as the README's build leaves it)
# ZELK=/path/to/zelk times another build of zelk on the same files.
# CASES=REGEX times only the cases whose label matches (grep -E), e.g.
# CASES='15600 Hz, 100|-f=44100' for the two 100 MB rate changes and equal rates.
# For each case it runs `cat SRC > DST` (the I/O floor) and `zelk SRC DST` in
# groups: GROUP (default 4) cats, sync, GROUP zelks, sync, and all that
# ROUNDS times (default 2). It prints the median of each and the ratio
# zelk / cat; then zelk's peak resident memory at a 10 MB and a 100 MB input.
# The files live in a temporary directory that is removed at the end.
#
# Why groups: every run writes over its DST, and the file just written is
# still dirty in the page cache. Alternating cat and zelk run by run made each
# zelk run pay for the writeback of the 100 MB the cat before it left behind
# (30 to 60% of zelk's own time on the machine this was written on), while
# cat's 100 MB output is then never followed by another writer's. In groups,
# each program overwrites its own output, and the sync between groups starts
# both with nothing dirty.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
group="${GROUP:-4}"
rounds="${ROUNDS:-2}"
zelk="${ZELK:-$build/zelk}"
make_wav="$build/make_wav"
for tool in "$zelk" "$make_wav"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (see README)"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Relative names, so that a build from before absolute paths were file names
# (ZELK=...) can be timed on the same files.
cd "$work"

now() { date +%s%N; }

# median of the numbers on standard input
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# time_case LABEL SRC [ZELK OPTIONS...]
time_case() {
  local label="$1" src="$2"
  shift 2
  if [ -n "${CASES:-}" ] && ! grep -Eq -- "$CASES" <<< "$label"; then return; fi
  local cat_times=() zelk_times=() t0 t1
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < group; i++)); do
      t0=$(now)
      cat "$src" > dst.raw
      t1=$(now)
      cat_times+=($((t1 - t0)))
    done
    sync
    for ((i = 0; i < group; i++)); do
      t0=$(now)
      "$zelk" "$src" dst.pcm "$@" > /dev/null
      t1=$(now)
      zelk_times+=($((t1 - t0)))
    done
    sync
  done
  local c z
  c=$(printf '%s\n' "${cat_times[@]}" | median)
  z=$(printf '%s\n' "${zelk_times[@]}" | median)
  awk -v l="$label" -v c="$c" -v z="$z" \
    'BEGIN {printf "%-56s %8.3f %8.3f %8.2f\n", l, c / 1e9, z / 1e9, z / c}'
}

peak_kib() {
  /usr/bin/time -f %M "$zelk" "$1" dst.pcm 2>&1 > /dev/null | tail -n 1
}

echo "Generating the sources..."
"$make_wav" s16_44100.wav 16 44100 50000000 noisy_sine > /dev/null
"$make_wav" s8_22050.wav 8 22050 100000000 noisy_sine > /dev/null
"$make_wav" s8_7800.wav 8 7800 25000000 noisy_sine > /dev/null
"$make_wav" s16_small.wav 16 44100 5000000 noisy_sine > /dev/null
"$make_wav" silence16.wav 16 44100 50000000 const=0 > /dev/null
"$make_wav" bursts16.wav 16 44100 50000000 bursts > /dev/null
# Tones whose period is a whole number of frames (440 Hz: 195 frames at 7800 Hz,
# 1000 Hz: 39): they repeat exactly, as synthesised beeps and test tones do.
"$make_wav" sine440_7800.wav 8 7800 25000000 sine=440 > /dev/null
"$make_wav" sine1000_7800.wav 8 7800 25000000 sine=1000 > /dev/null
"$make_wav" square440_7800.wav 8 7800 25000000 square=440 > /dev/null
"$make_wav" sawtooth440_7800.wav 8 7800 25000000 sawtooth=440 > /dev/null
sync

echo "Medians of $((group * rounds)) runs each, in seconds; $rounds rounds of $group cats, then $group zelks."
printf '%-56s %8s %8s %8s\n' "case" "cat" "zelk" "zelk/cat"
time_case "16-bit 44100 Hz -> 15600 Hz, 100 MB" s16_44100.wav
time_case "8-bit 22050 Hz -> 15600 Hz, 100 MB" s8_22050.wav
time_case "16-bit 44100 Hz -> 44100 Hz (-f=44100), 100 MB" s16_44100.wav -f=44100
time_case "8-bit 7800 Hz -> 15600 Hz, 25 MB" s8_7800.wav
time_case "16-bit silence, 44100 Hz -> 44100 Hz, 100 MB" silence16.wav -f=44100
time_case "16-bit noise bursts in silence, 44100 -> 44100, 100 MB" bursts16.wav -f=44100
time_case "8-bit 7800 Hz -> 15600 Hz, 440 Hz sine, 25 MB" sine440_7800.wav
time_case "8-bit 7800 Hz -> 15600 Hz, 1000 Hz sine, 25 MB" sine1000_7800.wav
time_case "8-bit 7800 Hz -> 15600 Hz, 440 Hz square, 25 MB" square440_7800.wav
time_case "8-bit 7800 Hz -> 15600 Hz, 440 Hz sawtooth, 25 MB" sawtooth440_7800.wav

echo "Peak resident memory of zelk (16-bit 44100 Hz -> 15600 Hz):"
echo "  10 MB input:  $(peak_kib s16_small.wav) KiB"
echo "  100 MB input: $(peak_kib s16_44100.wav) KiB"
