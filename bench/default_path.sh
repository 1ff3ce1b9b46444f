#!/usr/bin/env bash
# The default path (no -q, no -p) against the two floors, on 100 MB sources:
#   bench/default_path.sh [BUILD_DIR]     (default: build)
# ZELK=/path/to/zelk times that build in place of BUILD_DIR's (make_wav still comes
# from BUILD_DIR). REF=/path/to/zelk also times another build (an older commit's) on the same
# files, in the same rounds, and checks that its bytes are the same.
# PIN=CPU runs every timed command under `taskset -c CPU` (one core for all).
# ROUNDS (default 3) rounds of GROUP (default 4) runs of each command.
#
# The floors: `cat SRC > DST` on the same file system (an in-kernel copy, so
# mostly the writing of 100 MB) and `cat SRC > /dev/null` (the read alone).
# Each command runs GROUP times in a row, then `sync`, so that no run pays
# for the writeback another command left dirty (bench/run.sh says why). The
# table gives the median of each command's ROUNDS * GROUP runs and zelk's
# ratio to each floor; then zelk's peak resident memory on each case.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
group="${GROUP:-4}"
rounds="${ROUNDS:-3}"
zelk="${ZELK:-$build/zelk}"
ref="${REF:-}"
make_wav="$build/make_wav"
for tool in "$zelk" "$make_wav" ${ref:+"$ref"}; do
  [ -x "$tool" ] || { echo "missing $tool: build first (see README)"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)"; exit 1; }
pin=()
[ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")

work="$(mktemp -d "${TMPDIR:-/tmp}/zelk-default-path.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# times NAME COMMAND...: appends the run times (ns) of GROUP runs to $NAME.t
times() {
  local name="$1" t0 t1
  shift
  for ((i = 0; i < group; i++)); do
    t0=$(now)
    "$@"
    t1=$(now)
    echo $((t1 - t0)) >> "$name.t"
  done
  sync
}

to_dst() { "${pin[@]}" cat "$1" > dst.raw; }
to_null() { "${pin[@]}" cat "$1" > /dev/null; }
run_zelk() { "${pin[@]}" "$1" "${@:2}" > /dev/null 2>&1; }

echo "Generating the sources..."
"$make_wav" s16_44100.wav 16 44100 50000000 noisy_sine > /dev/null
"$make_wav" s8_22050.wav 8 22050 100000000 noisy_sine > /dev/null
sync

# case LABEL SRC [OPTIONS...]
case_row() {
  local label="$1" src="$2"
  shift 2
  rm -f ./*.t
  for ((r = 0; r < rounds; r++)); do
    times cat_dst to_dst "$src"
    times cat_null to_null "$src"
    times zelk run_zelk "$zelk" "$src" new.pcm "$@"
    [ -n "$ref" ] && times ref run_zelk "$ref" "$src" ref.pcm "$@"
  done
  local d n z
  d=$(median < cat_dst.t)
  n=$(median < cat_null.t)
  z=$(median < zelk.t)
  awk -v l="$label" -v d="$d" -v n="$n" -v z="$z" -v w="zelk" \
    'BEGIN {printf "%-28s %-5s %8.1f %8.1f %8.1f %8.2f %8.2f\n", l, w, d / 1e6, n / 1e6, z / 1e6, z / d, z / n}'
  if [ -n "$ref" ]; then
    local f same=same
    f=$(median < ref.t)
    cmp -s new.pcm ref.pcm || same=DIFFERENT
    awk -v l="" -v d="$d" -v n="$n" -v z="$f" -v w="ref" -v s="$same" -v y="$z" \
      'BEGIN {printf "%-28s %-5s %8s %8s %8.1f %8.2f %8.2f  zelk/ref %.2f, bytes %s\n", l, w, "", "", z / 1e6, z / d, z / n, y / z, s}'
  fi
}

peak_kib() {
  /usr/bin/time -f %M "$zelk" "$@" peak.pcm 2>&1 > /dev/null | tail -n 1
}

echo "Medians of $((group * rounds)) runs each, in ms; $rounds rounds of $group runs of each command, sync between groups${PIN:+, on CPU $PIN}."
printf '%-28s %-5s %8s %8s %8s %8s %8s\n' "case" "" "cat>dst" "cat>null" "zelk" "/dst" "/read"
case_row "16-bit 44100 -> 15600 Hz" s16_44100.wav
case_row "8-bit 22050 -> 15600 Hz" s8_22050.wav
case_row "16-bit 44100 -> 44100 Hz" s16_44100.wav -f=44100

echo "Peak resident memory of zelk, KiB:"
echo "  16-bit 44100 -> 15600 Hz: $(peak_kib s16_44100.wav)"
echo "  8-bit 22050 -> 15600 Hz:  $(peak_kib s8_22050.wav)"
echo "  16-bit 44100 -> 44100 Hz: $(peak_kib s16_44100.wav -f=44100)"
