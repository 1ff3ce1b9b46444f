#!/usr/bin/env bash
# Draws doc/passage.png: a short passage of a source and of what the machine
# plays from it, for an 8-bit and a 16-bit source, both on the hardware's
# 12-bit scale (-2048..2047).
#   doc/make_picture.sh [BUILD_DIR]     (default: build, as the README's build leaves it)
# The sources are a chirp made by make_wav at 15625 Hz, converted at equal
# rates so that sample n of the source is code n of the stream, and decoded
# by zelk-decode as the hardware rebuilds it. Needs gnuplot (Debian
# gnuplot-nox) and od.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
for tool in zelk zelk-decode make_wav; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool: build first (see README)"; exit 1; }
done
command -v gnuplot >/dev/null || { echo "missing gnuplot (Debian package gnuplot-nox)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"  # zelk takes an argument that begins with "/" for an option

rate=15625
first=6000   # the passage: samples first .. first + count - 1 (about 1.6 kHz)
count=150

for bits in 8 16; do
  "$build/make_wav" "chirp$bits.wav" "$bits" "$rate" "$rate" chirp
  "$build/zelk" "chirp$bits.wav" "chirp$bits.pcm" "-f=$rate" > /dev/null
  "$build/zelk-decode" "chirp$bits.pcm" "played$bits.wav" "-f=$rate" > /dev/null
  if [ "$bits" = 8 ]; then
    od -An -v -w1 -t u1 -j 44 "chirp$bits.wav" | awk '{print $1 * 16 - 2048}' > "source$bits.txt"
  else
    od -An -v -w2 -t d2 -j 44 "chirp$bits.wav" | awk '{print int($1 / 16 - ($1 < 0 && $1 % 16 != 0))}' > "source$bits.txt"
  fi
  od -An -v -w2 -t d2 -j 44 "played$bits.wav" | awk '{print $1 / 16}' > "played$bits.txt"
  paste "source$bits.txt" "played$bits.txt" | awk -v a="$first" -v n="$count" \
    'NR > a && NR <= a + n {print NR - 1, $1, $2}' > "passage$bits.txt"
done

gnuplot <<PLOT
set terminal pngcairo size 960,520 font "sans,10"
set output "$root/doc/passage.png"
set multiplot layout 2,1 title "A chirp at $rate Hz: the source and what the machine plays from zelk's stream"
set grid
set yrange [-2048:2047]
set xrange [$first:$((first + count - 1))]
set ylabel "12-bit scale"
set key outside right top vertical
set title "8-bit source"
plot "passage8.txt" using 1:2 with steps lw 2 lc rgb "#888888" title "source", \
     "" using 1:3 with steps lw 1.5 lc rgb "#c03020" title "played (zelk-decode)"
set title "16-bit source"
set xlabel "sample"
plot "passage16.txt" using 1:2 with steps lw 2 lc rgb "#888888" title "source", \
     "" using 1:3 with steps lw 1.5 lc rgb "#2050c0" title "played (zelk-decode)"
unset multiplot
PLOT
echo "wrote $root/doc/passage.png"
