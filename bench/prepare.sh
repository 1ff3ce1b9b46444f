#!/usr/bin/env bash
# zelk -p against the FFmpeg recipe plus zelk, on 44.1 kHz stereo 16-bit
# sources made here (bench/parallel_source.cpp's speech-and-music, the right
# channel 0.3 ms behind the left), as WAV, FLAC and MP3 (FFmpeg's defaults):
#   bench/prepare.sh [BUILD_DIR]     (default: build)
# The two are run alternately ROUNDS times (default 5) and the medians of
# wall time given, with their ratio; then the peak resident memory of
# zelk -p at 3 and at 60 minutes (SKIP_60=1: 3 only). Needs ffmpeg, sox
# and /usr/bin/time.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${ROUNDS:-5}"
rate="${RATE:-15625}"
zelk="${ZELK:-$build/zelk}"
source_tool="$build/zelk_parallel_source"
for tool in "$zelk" "$source_tool"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (see README)"; exit 1; }
done
for tool in ffmpeg sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

make_sources() {  # NAME SECONDS
  "$source_tool" write mono.wav "$2"
  sox mono.wav "$1.wav" remix 1 1 delay 0 0.0003 trim 0 "$2"
  ffmpeg -loglevel error -y -i "$1.wav" "$1.flac"
  ffmpeg -loglevel error -y -i "$1.wav" "$1.mp3"
  rm mono.wav
}
make_sources s3 180
[ "${SKIP_60:-}" ] || make_sources s60 3600

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
seconds() {  # the wall time of a command or function, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}'
}
recipe() {
  ffmpeg -loglevel error -y -i "$1" -ac 1 -ar "$rate" -c:a pcm_s16le -fflags +bitexact \
    -map_metadata -1 recipe.wav && "$zelk" recipe.wav recipe.pcm -f="$rate"
}

echo "3-minute source, $rate Hz, median of $rounds alternating runs"
printf '%-6s %12s %12s %7s\n' source "zelk -p (s)" "recipe (s)" ratio
for kind in wav mp3 flac; do
  p=() r=()
  for ((i = 0; i < rounds; ++i)); do
    p+=("$(seconds "$zelk" "s3.$kind" p.pcm -f="$rate" -p)")
    r+=("$(seconds recipe "s3.$kind")")
  done
  mp=$(printf '%s\n' "${p[@]}" | median)
  mr=$(printf '%s\n' "${r[@]}" | median)
  printf '%-6s %12s %12s %7s\n' "$kind" "$mp" "$mr" "$(awk -v a="$mp" -v b="$mr" 'BEGIN {printf "%.2f", a / b}')"
done

echo
echo "Peak resident memory of zelk -p (KiB), median of $rounds runs"
printf '%-6s %10s %10s\n' source "3 min" "60 min"
for kind in wav mp3 flac; do
  row=()
  for name in s3 $([ "${SKIP_60:-}" ] || echo s60); do
    m=()
    for ((i = 0; i < rounds; ++i)); do
      /usr/bin/time -f %M -o mem.txt "$zelk" "$name.$kind" p.pcm -f="$rate" -p >/dev/null 2>&1
      m+=("$(cat mem.txt)")
    done
    row+=("$(printf '%s\n' "${m[@]}" | median)")
  done
  printf '%-6s %10s %10s\n' "$kind" "${row[0]}" "${row[1]:--}"
done
