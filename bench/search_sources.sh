# shellcheck shell=bash disable=SC2154
# The bench sources of -q, made where missing,
# their names (without .wav) in `names`: bench/sources.h's seven sounds
# (zelk_parallel_source sound N, 16-bit 44100 Hz) at 30 and 7 s, make_wav's
# chirp (8-bit 22050 Hz) and noise bursts (16-bit 44100 Hz) at two lengths,
# and the speech-and-music source at 180 and 20 s. Sourced by
# search_bytes.sh and search_speed.sh, with $build the build directory.
# They are made in SOURCES, which is kept, or else in a new directory,
# `made_sources`, for the caller to remove; the caller is left there.
made_sources=""
sources="${SOURCES:-}"
if [ -z "$sources" ]; then
  sources="$(mktemp -d)"
  made_sources="$sources"
  trap 'rm -rf "$made_sources"' EXIT
fi
mkdir -p "$sources"
cd "$sources" || exit 1
make_source() {
  local name="$1"
  shift
  [ -s "$name.wav" ] || "$@" >/dev/null
}
names=()
for n in 0 1 2 3 4 5 6; do
  for s in 30 7; do
    make_source "s$n-$s" "$build/zelk_parallel_source" sound "$n" "s$n-$s.wav" "$s"
    names+=("s$n-$s")
  done
done
for frames in 300000 70000; do
  make_source "chirp-$frames" "$build/make_wav" "chirp-$frames.wav" 8 22050 "$frames" chirp
  names+=("chirp-$frames")
done
for frames in 400000 90000; do
  make_source "bursts-$frames" "$build/make_wav" "bursts-$frames.wav" 16 44100 "$frames" bursts
  names+=("bursts-$frames")
done
for s in 180 20; do
  make_source "mix-$s" "$build/zelk_parallel_source" write "mix-$s.wav" "$s"
  names+=("mix-$s")
done
