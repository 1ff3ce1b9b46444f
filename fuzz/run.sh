#!/usr/bin/env bash
# fuzz/run.sh SECONDS: builds the fuzz targets (the fuzz preset: clang's
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs them side by side
# for SECONDS. Exits non-zero on any finding; the inputs that found something
# are left in fuzz/findings/, the corpora in the build directory.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
out=$top/build-fuzz
mkdir -p "$here/findings"
(cd "$top" && cmake --preset fuzz > /dev/null && cmake --build --preset fuzz -j "$(nproc)")

# Seeds: the kinds of files the tests use, each behind the six control bytes
# (command line, rate, spelling), plus a few headers cut short or bent.
seeds="$out/seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
prefix() { printf "\\x$1\\x$2\\x$3\\x$4\\x$5\\x$6"; }
n=0
add_seed() { # control bytes..., then the file
  local file=$7
  { prefix "$1" "$2" "$3" "$4" "$5" "$6"; cat "$file"; } > "$seeds/seed$n"; n=$((n + 1))
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$out/make_wav" "$tmp/a8.wav" 8 22050 3000 chirp
"$out/make_wav" "$tmp/b8.wav" 8 7800 2500 noise
"$out/make_wav" "$tmp/c16.wav" 16 44100 3000 noisy_sine
"$out/make_wav" "$tmp/d16.wav" 16 6000 1500 sine
"$out/make_wav" "$tmp/e8.wav" 8 15600 2000 const=128
head -c 44 "$tmp/c16.wav" > "$tmp/header.wav"
head -c 40 "$tmp/a8.wav" > "$tmp/forty.wav"
head -c 1045 "$tmp/c16.wav" > "$tmp/cut.wav"
for f in a8 b8 c16 d16 e8 header forty cut; do
  add_seed 00 00 00 00 00 00 "$tmp/$f.wav"
  add_seed 01 f0 3c 00 00 00 "$tmp/$f.wav"   # -f=15600
  add_seed 81 00 00 00 00 10 "$tmp/$f.wav"   # -f=0 into /dev/null, destination existing
done
add_seed 02 ff ff ff ff 00 "$tmp/a8.wav"     # -f=4294967295
add_seed 03 01 00 00 00 20 "$tmp/c16.wav"    # -f=1 into /dev/full
add_seed 01 44 ac 00 00 30 "$tmp/c16.wav"    # the source as its own destination
add_seed 05 00 00 00 00 00 "$tmp/a8.wav"
add_seed 40 00 00 00 00 00 "$tmp/a8.wav"     # -q first
add_seed 61 f0 3c 00 00 00 "$tmp/c16.wav"    # -f=15600 -q
add_seed 44 00 00 00 00 00 "$tmp/b8.wav"     # -q with two rate options: five arguments

# Seeds for the decoder: the ADPCM streams zelk makes of the same files,
# behind the five control bytes (command line, rate).
dseeds="$out/seeds-decode"
rm -rf "$dseeds" && mkdir -p "$dseeds"
for f in a8 b8 c16 d16 e8; do
  cp "$tmp/$f.wav" "$tmp/in.wav"
  (cd "$tmp" && "$out/zelk" in.wav out.pcm > /dev/null)
  { printf '\x00\x00\x00\x00\x00'; cat "$tmp/out.pcm"; } > "$dseeds/$f-default"
  { printf '\x01\x09\x3d\x00\x00'; cat "$tmp/out.pcm"; } > "$dseeds/$f-15625"
done
printf '\x81\xff\xff\xff\x7f\x17\x8c' > "$dseeds/max-rate"
printf '\x11\x01\x00\x00\x00\x17' > "$dseeds/full"

# Seeds for the lanes: recipes of long sample streams (control byte, two
# rates, a starting state, then segments of kind, length, two parameters).
lseeds="$out/seeds-lanes"
rm -rf "$lseeds" && mkdir -p "$lseeds"
lane_seed() { printf "$2" > "$lseeds/$1"; }
segments=""
for kind in 00 01 02 03 04 05 06; do segments="$segments\\x$kind\\xff\\x80\\x40"; done
lane_seed all-kinds "\x00\x44\xac\x00\x00\x44\xac\x00\x00\xff\x07\x00$segments$segments$segments"
lane_seed avx2-16bit "\x05\x22\x56\x00\x00\xf0\x3c\x00\x00\x00\x08\x10$segments$segments$segments"
lane_seed silence "\x11\x80\x3e\x00\x00\x80\x3e\x00\x00\x00\x00\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00\x00\xff\x80\x00"
lane_seed upsampled "\x21\x78\x1e\x00\x00\xf0\x3c\x00\x00\x10\x00\x20$segments$segments"
# The searching encoder checked too, on one thread and several, with and
# without a warm-up.
lane_seed search "\x08\x44\xac\x00\x00\x44\xac\x00\x00\xff\x07\x00$segments"
lane_seed search-threads "\xe9\x22\x56\x00\x00\xf0\x3c\x00\x00\x00\x08\x10$segments"
lane_seed search-no-warm-up "\x1a\x80\x3e\x00\x00\x80\x3e\x00\x00\x00\x00\x00$segments"
# Exactly periodic stretches (kinds 7 to 9), the period changing between them,
# and one that drifts (kind 10).
periodic="\x09\xff\xff\x60\x07\x80\xc2\x20\x08\xff\x01\x85\x09\x40\x80\x13\x0a\x80\x03\xc1\x01\x10\x80\x40"
lane_seed periodic "\x00\x78\x1e\x00\x00\x78\x1e\x00\x00\x00\x00\x00$periodic$periodic"
lane_seed periodic-upsampled "\x31\x78\x1e\x00\x00\xf0\x3c\x00\x00\x00\x08\x00$periodic"

# Seeds for zelk -p: sound files of several forms behind the three control
# bytes (rate, -q): the WAV files above, and FLAC and Ogg where sox is there.
pseeds="$out/seeds-prepare"
rm -rf "$pseeds" && mkdir -p "$pseeds"
# Byte 0 0x0a: 3/2 of the source's rate; bytes 0x90 0xb5: 14696 Hz.
for f in a8 c16 d16 cut; do
  { printf '\x0a\x00\x00'; cat "$tmp/$f.wav"; } > "$pseeds/$f"
  { printf '\x90\xb5\x00'; cat "$tmp/$f.wav"; } > "$pseeds/$f-any-rate"
done
if command -v sox > /dev/null; then
  sox -n -r 44100 -c 2 -b 16 "$tmp/s.flac" synth 0.05 sine 440 2> /dev/null || true
  sox -n -r 22050 -c 1 "$tmp/s.ogg" synth 0.1 sine 440 2> /dev/null || true
  sox -n -r 8000 -c 2 -b 24 "$tmp/s.aiff" synth 0.05 sine 440 2> /dev/null || true
  for f in s.flac s.ogg s.aiff; do
    [ -s "$tmp/$f" ] && { printf '\x0a\x00\x01'; cat "$tmp/$f"; } > "$pseeds/$f"
  done
fi

# The targets work in a directory of their own, in memory where there is some.
work_base=/dev/shm
[ -d "$work_base" ] && [ -w "$work_base" ] || work_base=${TMPDIR:-/tmp}
ZELK_FUZZ_DIR=$(mktemp -d "$work_base/zelk-fuzz.XXXXXX")
export ZELK_FUZZ_DIR
trap 'rm -rf "$tmp" "$ZELK_FUZZ_DIR"' EXIT

run_target() { # name, seeds
  mkdir -p "$out/corpus-$1"
  "$out/fuzz_$1" -max_total_time="$seconds" -max_len=4096 -timeout=25 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$here/findings/$1-" "$out/corpus-$1" "$2" \
    > "$out/$1.log" 2>&1
}
status=0
run_target zelk "$seeds" & zelk_job=$!
run_target zelk_decode "$dseeds" & decode_job=$!
run_target lanes "$lseeds" & lanes_job=$!
LSAN_OPTIONS=suppressions=$here/lsan_suppressions.txt run_target prepare "$pseeds" & prepare_job=$!
wait $zelk_job || status=1
wait $decode_job || status=1
wait $lanes_job || status=1
wait $prepare_job || status=1
for name in zelk zelk_decode lanes prepare; do
  echo "== fuzz_$name"
  grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)|^stat::|ERROR|SUMMARY|^Done' "$out/$name.log" || tail -n 20 "$out/$name.log"
done
[ $status = 0 ] || echo "fuzz/run.sh: a finding; see the logs above and fuzz/findings/"
exit $status
