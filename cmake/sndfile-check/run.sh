#!/usr/bin/env bash
# Shows that the mingw-w64 libsndfile of cmake/build-sndfile-mingw.sh reads
# what the host's libsndfile (libsndfile1-dev) reads: builds sndfile_check
# for Linux and, against PREFIX, for Windows (found by pkg-config, by
# libsndfile's CMake config and by find_library alone), makes one sound in several formats with SoX and
# FFmpeg, reads each file with every build (the .exe under wine), and
# compares frame counts and samples. The lossless files must give the same
# samples; the lossy ones the same frame count, and the differences are shown.
# The .exe must need no DLL but Windows' own.
#
# Usage: cmake/sndfile-check/run.sh PREFIX [BUILD_DIR]
set -Eeuo pipefail
trap 'echo "sndfile-check: line $LINENO failed (status $?): $BASH_COMMAND" >&2' ERR
prefix=${1:?usage: cmake/sndfile-check/run.sh PREFIX [BUILD_DIR]}
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build=${2:-$root/build-sndfile-check}
export WINEDEBUG=-all

configure_and_build() {
  local dir="$1"
  shift
  cmake -S "$here" -B "$build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" > "$build/$dir.log" 2>&1 &&
    cmake --build "$build/$dir" >> "$build/$dir.log" 2>&1 || {
    cat "$build/$dir.log"
    echo "sndfile-check: the $dir build failed"
    exit 1
  }
}
mkdir -p "$build"
configure_and_build linux
for find in pkg-config config library; do
  configure_and_build "windows-$find" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DZELK_SNDFILE_PREFIX="$prefix" -DSNDFILE_FIND="$find"
  exe="$build/windows-$find/sndfile_check.exe"
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ {print $3}' | LC_ALL=C sort -u | tr '\n' ' ')
  echo "windows-$find: sndfile_check.exe, $(stat -c %s "$exe") bytes, needs $dlls"
  # SHLWAPI.dll (mpg123's path functions) is part of every Windows.
  [ "$dlls" = "KERNEL32.dll SHLWAPI.dll msvcrt.dll " ] ||
    { echo "sndfile_check.exe needs a DLL Windows lacks"; exit 1; }
done
x86_64-w64-mingw32-strip -o "$build/sndfile_check-stripped.exe" "$build/windows-pkg-config/sndfile_check.exe"
echo "stripped: $(stat -c %s "$build/sndfile_check-stripped.exe") bytes"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# Two seconds of 24-bit stereo: a chirp and a tone, each with noise.
sox -R -n -r 44100 -c 2 -b 24 source.wav synth 2 sine 100-8000 sine 440 remix 1 2 \
  gain -3 2> /dev/null
sox -R -n -r 44100 -c 1 -b 24 noise.wav synth 2 whitenoise gain -6 2> /dev/null
sox -R -M source.wav noise.wav -c 2 -b 24 mixed.wav remix 1,3 2,3 norm -1
lossless=(s16.wav s24.wav f32.wav u8.wav flac16.flac flac24.flac aiff.aiff caf.caf au.au)
lossy=(vorbis.ogg opus.opus mp3.mp3 mp2.mp2)
ff() { ffmpeg -nostdin -loglevel error -y -i mixed.wav "$@"; }
ff -c:a pcm_s16le s16.wav
ff -c:a pcm_s24le s24.wav
ff -c:a pcm_f32le f32.wav
ff -c:a pcm_u8 -ac 1 u8.wav
ff -c:a flac -sample_fmt s16 flac16.flac
ff -c:a flac -sample_fmt s32 flac24.flac
ff aiff.aiff
ff caf.caf
ff au.au
ff -c:a libvorbis -q:a 4 vorbis.ogg
ff -c:a libopus -b:a 96k opus.opus
ff -c:a libmp3lame -b:a 160k mp3.mp3
ff -c:a mp2 -b:a 192k mp2.mp2

mkdir linux windows-pkg-config windows-config windows-library
"$build/linux/sndfile_check" linux "${lossless[@]}" "${lossy[@]}" > linux.txt
for find in pkg-config config library; do
  wine "$build/windows-$find/sndfile_check.exe" "windows-$find" "${lossless[@]}" "${lossy[@]}" |
    tr -d '\r' > "windows-$find.txt"
done
cat linux.txt
failed=0
for file in "${lossless[@]}" "${lossy[@]}"; do
  linux=$(grep "^$file:" linux.txt)
  for find in pkg-config config library; do
    windows=$(grep "^$file:" "windows-$find.txt")
    if [ "$linux" = "$windows" ]; then
      echo "$file, windows-$find: the same frames, the same samples"
    elif [ "${linux%, hash*}" = "${windows%, hash*}" ] && [[ " ${lossy[*]} " == *" $file "* ]]; then
      echo "$file, windows-$find: the same frames; $("$build/linux/sndfile_check" --diff \
        "linux/$file.s32" "windows-$find/$file.s32")"
    else
      echo "$file, windows-$find differs:"
      echo "  linux:   $linux"
      echo "  windows: $windows"
      failed=1
    fi
  done
done
[ "$failed" = 0 ] || { echo "sndfile-check: the Windows build read differently"; exit 1; }
echo "sndfile-check: the Windows build read every file as the Linux build did"
