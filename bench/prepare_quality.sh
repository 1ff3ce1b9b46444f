#!/usr/bin/env bash
# The SNR of what the machine plays (zelk-decode's rebuild of the stream)
# against a band-limited reference made from the same file (SoX's rate -v
# to the destination rate, mono-mixed by SoX's channels 1, as 16-bit), at
# the best whole-sample lag (build/zelk_lag_snr), for zelk -p against the
# FFmpeg recipe plus zelk, with the default encoder and -q, at 15625 and
# 7813 Hz:
#   bench/prepare_quality.sh [BUILD_DIR]     (default: build)
# On bench/sources.h's sounds (SECONDS long, 4 by default) written as
# 16-bit 44.1 kHz WAV, and on the page's figures' speech (espeak-ng) and
# music (SoX), made as web/test/figures.mjs makes them. Needs ffmpeg and sox;
# espeak-ng for the speech.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
seconds="${SECONDS_LONG:-4}"
zelk="$build/zelk"
for tool in "$zelk" "$build/zelk-decode" "$build/zelk_parallel_source" "$build/zelk_lag_snr"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (see README)"; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

names=(speech-like plucked-chord pink-noise noise-burst sine-sweep quick-voice bass-lead-hat)
sources=()
for i in "${!names[@]}"; do
  "$build/zelk_parallel_source" sound "$i" "${names[$i]}.wav" "$seconds"
  sources+=("${names[$i]}")
done
sox() { command sox -R "$@"; }
if command -v espeak-ng >/dev/null; then
  espeak-ng -v en-us -s 150 -w speech22.wav \
    'The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, and the shells she sells are surely sea shells. Peter Piper picked a peck of pickled peppers.'
  sox speech22.wav -r 44100 -b 16 figures-speech.wav rate -v
  sources+=(figures-speech)
fi
chords=('A2 E3 A3 C#4 E4 A5' 'F2 C3 F3 A3 C4 F5' 'C3 G3 C4 E4 G4 C6' 'G2 D3 G3 B3 D4 G5'
  'A2 E3 A3 C4 E4 A5' 'D3 A3 D4 F4 A4 D6' 'E2 B2 E3 G#3 B3 E5' 'A2 E3 A3 C#4 E4 A5')
pieces=()
for i in "${!chords[@]}"; do
  notes=()
  for note in ${chords[$i]}; do notes+=(pluck "$note"); done
  sox -n -r 44100 -c 6 -b 16 "notes$i.wav" synth 1.25 "${notes[@]}"
  sox "notes$i.wav" -c 1 "chord$i.wav" gain -n -8
  sox -n -r 44100 -c 1 -b 16 "hat$i.wav" synth 0.08 noise gain -6 highpass 5000 \
    fade 0 0.08 0.07 gain -18 pad 0 0.545 repeat 1
  sox -m "chord$i.wav" "hat$i.wav" "piece$i.wav" trim 0 1.25
  pieces+=("piece$i.wav")
done
sox "${pieces[@]}" figures-music.wav gain -n -1
sources+=(figures-music)

snr() {  # PCM RATE REFERENCE
  "$build/zelk-decode" "$1" played.wav -f="$2" >/dev/null 2>&1
  "$build/zelk_lag_snr" played.wav "$3" | cut -d' ' -f1
}

printf '%-16s %6s %8s %8s %8s %8s %8s %8s\n' source rate "-p" recipe gain "-p -q" "recipe -q" gain
sum=0 count=0 least=1000
for source in "${sources[@]}"; do
  for rate in 15625 7813; do
    sox "$source.wav" -b 16 reference.wav channels 1 rate -v "$rate"
    ffmpeg -loglevel error -y -i "$source.wav" -ac 1 -ar "$rate" -c:a pcm_s16le \
      -fflags +bitexact -map_metadata -1 recipe.wav
    row=()
    for q in "" -q; do
      "$zelk" "$source.wav" p.pcm -f="$rate" -p $q >/dev/null 2>&1
      "$zelk" recipe.wav r.pcm -f="$rate" $q >/dev/null 2>&1
      a=$(snr p.pcm "$rate" reference.wav)
      b=$(snr r.pcm "$rate" reference.wav)
      gain=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%+.2f", a - b}')
      row+=("$a" "$b" "$gain")
      sum=$(awk -v s="$sum" -v g="$gain" 'BEGIN {print s + g}')
      least=$(awk -v l="$least" -v g="$gain" 'BEGIN {print (g < l) ? g : l}')
      count=$((count + 1))
    done
    printf '%-16s %6s %8s %8s %8s %8s %8s %8s\n' "$source" "$rate" "${row[@]}"
  done
done
awk -v s="$sum" -v n="$count" -v l="$least" \
  'BEGIN {printf "mean gain of -p over the recipe %+.2f dB over %d cases, least %+.2f dB\n", s / n, n, l}'
