#!/usr/bin/env bash
# Builds libsndfile and the codecs it reads through (ogg, vorbis, flac, opus,
# mpg123, lame) for x86_64-w64-mingw32, as static libraries, from Debian's own
# source packages, so that zelk.exe reads the formats the Linux build reads and
# still needs no DLL beyond Windows itself. Debian ships none of them built for
# mingw-w64.
#
# Usage: cmake/build-sndfile-mingw.sh
#   Prints the prefix (one line) on standard output, and what it did on
#   standard error. Configure the Windows build with
#   -DZELK_SNDFILE_PREFIX=<that prefix>.
#
# The prefix is ${ZELK_DEPS_CACHE:-$HOME/.cache/zelk-deps}/mingw-sndfile-<hash>,
# the hash taken over the source packages' versions and this script: a prefix
# already complete is used as it is, and a new Debian version or a change here
# builds a new one. It holds include/, lib/ (static libraries, pkg-config files
# and CMake configs), and share/licenses/<source package>/ with each library's
# licence texts and the source package's name and version.
#
# Nothing is downloaded but Debian's source packages, by apt-get source, which
# checks them against the signed indexes. A deb-src entry for the running
# suite is added to /etc/apt/sources.list.d/zelk-deb-src.sources if apt has
# none (this needs root).
set -Eeuo pipefail
trap 'echo "build-sndfile-mingw: line $LINENO failed (status $?): $BASH_COMMAND" >&2' ERR

say() { echo "build-sndfile-mingw: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

sources=(libogg libvorbis flac opus mpg123 lame libsndfile)
host=x86_64-w64-mingw32
jobs=${ZELK_DEPS_JOBS:-4}
cache=${ZELK_DEPS_CACHE:-$HOME/.cache/zelk-deps}
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

for tool in $host-gcc-posix $host-g++-posix $host-ar $host-ranlib cmake make dpkg-source; do
  command -v "$tool" > /dev/null ||
    fail "$tool is missing (apt-get install g++-mingw-w64-x86-64 cmake make dpkg-dev)"
done

# The .dsc files that apt-get source would fetch, one "NAME URL" a line (the
# name holds the version), asked for all the source packages at once.
print_dscs() {
  apt-get source --print-uris "${sources[@]}" 2> /dev/null |
    awk '$2 ~ /\.dsc$/ {gsub("'"'"'", "", $1); print $2, $1}'
}

dscs=$(print_dscs || true)
if ! grep -q '^libsndfile_' <<< "$dscs"; then
  [ "$(id -u)" = 0 ] || fail "apt has no deb-src entry, and adding one needs root"
  list=/etc/apt/sources.list.d/zelk-deb-src.sources
  say "apt has no deb-src entry: adding $list, from the deb entries"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$list"
  else
    . /etc/os-release
    cat > "$list" << EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  apt-get update > /dev/null || fail "apt-get update failed with $list"
  dscs=$(print_dscs || true)
fi

declare -A version dsc_url
versions=""
for source in "${sources[@]}"; do
  read -r dsc url < <(grep "^${source}_" <<< "$dscs" || true)
  [ -n "${dsc:-}" ] || fail "apt finds no source package $source (is there a deb-src entry?)"
  v=${dsc#"${source}_"}
  version[$source]=${v%.dsc}
  dsc_url[$source]=$url
  versions+="$source ${version[$source]}"$'\n'
  dsc=""
done
hash=$( (
  printf '%s' "$versions"
  cat "$script"
) | sha256sum | cut -c1-12)
prefix="$cache/mingw-sndfile-$hash"

if [ -f "$prefix/complete" ]; then
  say "cached: $prefix holds $(tr '\n' ' ' < "$prefix/complete")"
  echo "$prefix"
  exit 0
fi

say "building into $prefix:"
printf '%s' "$versions" | sed 's/^/  /' >&2
started=$SECONDS
# The source packages stay in the cache, for the next build and as the
# sources of what zelk.exe links; the build tree goes when done.
downloads="$cache/sources"
work="$cache/work-$hash"
rm -rf "$work" "$prefix"
mkdir -p "$downloads" "$work" "$prefix"
trap 'rm -rf "$work"' EXIT

# apt-get source exits 100 when a file the .dsc lists is missing (mpg123's
# upstream signature, here) even though the tarballs arrived; dpkg-source
# checks each file it unpacks against the .dsc's checksums, so its status is
# the one that counts.
cd "$downloads"
for source in "${sources[@]}"; do
  dsc="${source}_${version[$source]}.dsc"
  apt-get source --download-only "$source=${version[$source]}" > "$work/$source.fetch.log" 2>&1 || true
  [ -f "$dsc" ] || {
    cat "$work/$source.fetch.log" >&2
    fail "apt-get source did not fetch $dsc"
  }
  dpkg-source --no-check -x "$dsc" "$work/$source" > /dev/null 2>> "$work/$source.fetch.log" || {
    cat "$work/$source.fetch.log" >&2
    fail "dpkg-source could not unpack $dsc"
  }
done

# The CMake builds find each other in the prefix, and only there or in
# mingw-w64's own tree; their pkg-config never reads the host's .pc files.
cat > "$work/toolchain.cmake" << EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH "$prefix" /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# BOTH: the libraries' own find modules are handed absolute paths in the
# prefix (pkg-config's, the configs'), which ONLY would re-root.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
EOF
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""

cmake_build() {
  local source="$1"
  shift
  say "$source ${version[$source]}: cmake"
  cmake -S "$work/$source" -B "$work/$source/build-mingw" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@" > "$work/$source.log" 2>&1 &&
    cmake --build "$work/$source/build-mingw" -j "$jobs" >> "$work/$source.log" 2>&1 &&
    cmake --install "$work/$source/build-mingw" >> "$work/$source.log" 2>&1 || {
    tail -n 40 "$work/$source.log" >&2
    fail "$source ${version[$source]} did not build (the log above, whole in $work/$source.log)"
  }
}
autotools_build() {
  local source="$1"
  shift
  say "$source ${version[$source]}: configure"
  (cd "$work/$source" &&
    ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
      CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib "$@" &&
    make -j "$jobs" && make install) > "$work/$source.log" 2>&1 || {
    tail -n 40 "$work/$source.log" >&2
    fail "$source ${version[$source]} did not build (the log above, whole in $work/$source.log)"
  }
}

cmake_build libogg -DINSTALL_DOCS=OFF
cmake_build libvorbis
# No stack protector anywhere: with mingw-w64 it needs libssp, a DLL or one
# more library for every program that links these.
cmake_build flac -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF \
  -DBUILD_CXXLIBS=OFF
# opus 1.3.1's tarball lacks a file its CMake build includes: its configure.
# It adds -D_FORTIFY_SOURCE=2 unless the flags define it, which with
# mingw-w64 needs libssp too.
autotools_build opus --disable-doc --disable-extra-programs --disable-stack-protector \
  CFLAGS="-O2 -D_FORTIFY_SOURCE=0"
autotools_build mpg123
# libsndfile's MP3 support needs LAME's encoder even to read; LAME's own
# decoder would duplicate mpg123's.
autotools_build lame --disable-frontend --disable-decoder --disable-gtktest
# The static FLAC is linked as it is, not through a DLL's import stubs.
cmake_build libsndfile -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DBUILD_PROGRAMS=OFF \
  -DBUILD_EXAMPLES=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DENABLE_CPACK=OFF \
  -DENABLE_PACKAGE_CONFIG=ON -DINSTALL_PKGCONFIG_MODULE=ON -DINSTALL_MANPAGES=OFF

# No library may call into libssp (stack protector, _FORTIFY_SOURCE): a
# program would need libssp's DLL or -lssp.
for library in "$prefix"/lib/*.a; do
  ssp=$($host-nm "$library" 2> /dev/null | awk '$1 == "U" && $2 ~ /^__[a-z0-9_]*_chk(_fail|_guard)?$/ {print $2}' | sort -u | tr '\n' ' ')
  [ -z "$ssp" ] || fail "$(basename "$library") needs libssp ($ssp): built with a stack protector or _FORTIFY_SOURCE"
done

# What a program needs from the prefix is the headers and the static
# libraries; mpg123's and LAME's programs, manuals and libtool files go.
rm -rf "${prefix:?}/bin" "$prefix/share/doc" "$prefix/share/man" "$prefix/share/aclocal" \
  "$prefix"/lib/*.la "$prefix"/lib/libout123.a "$prefix"/lib/libsyn123.a \
  "$prefix"/lib/pkgconfig/libout123.pc "$prefix"/lib/pkgconfig/libsyn123.pc

# libsndfile.a holds the codecs too, and the import stubs of the one Windows
# DLL they call beyond KERNEL32 and msvcrt (SHLWAPI, for mpg123's path
# functions): a build that finds the library alone, by find_library(sndfile)
# or a plain -lsndfile, links. The codecs' own archives stay, for their
# pkg-config files and CMake configs.
mkdir "$work/merge"
cp "$prefix"/lib/{libsndfile,libmp3lame,libmpg123,libFLAC,libvorbisenc,libvorbis,libopus,libogg}.a \
  /usr/$host/lib/libshlwapi.a "$work/merge/"
(cd "$work/merge" && {
  echo "CREATE libsndfile-whole.a"
  for library in libsndfile libmp3lame libmpg123 libFLAC libvorbisenc libvorbis libopus libogg libshlwapi; do
    echo "ADDLIB $library.a"
  done
  echo "SAVE"
  echo "END"
} | $host-ar -M && $host-ranlib libsndfile-whole.a) || fail "could not merge the codecs into libsndfile.a"
mv "$work/merge/libsndfile-whole.a" "$prefix/lib/libsndfile.a"

cat > "$prefix/lib/pkgconfig/sndfile.pc" << EOF
# libsndfile ${version[libsndfile]}, static, for $host: libsndfile.a holds its codecs
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: sndfile
Description: A library for reading and writing audio files (static, with its codecs)
Version: ${version[libsndfile]%%-*}
Libs: -L\${libdir} -lsndfile
Cflags: -I\${includedir}
EOF

# libsndfile's CMake config looks its codecs up with find modules it does not
# install (Opus, mp3lame, MPG123); here they are the prefix's static libraries.
config="$prefix/lib/cmake/SndFile"
cat > "$config/SndFileStaticCodecs.cmake" << 'EOF'
# The codecs libsndfile.a was built with, static, in this prefix, as the
# targets SndFileTargets.cmake links.
get_filename_component(_sndfile_static_lib "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
foreach(_sndfile_codec IN ITEMS
    "Ogg::ogg|libogg.a|"
    "Vorbis::vorbis|libvorbis.a|Ogg::ogg"
    "Vorbis::vorbisenc|libvorbisenc.a|Vorbis::vorbis"
    "FLAC::FLAC|libFLAC.a|"
    "Opus::opus|libopus.a|"
    "MPG123::libmpg123|libmpg123.a|shlwapi"
    "mp3lame::mp3lame|libmp3lame.a|")
  string(REPLACE "|" ";" _sndfile_codec "${_sndfile_codec}")
  list(GET _sndfile_codec 0 _sndfile_target)
  list(GET _sndfile_codec 1 _sndfile_file)
  list(GET _sndfile_codec 2 _sndfile_links)
  if(NOT TARGET ${_sndfile_target})
    add_library(${_sndfile_target} STATIC IMPORTED)
    set_target_properties(${_sndfile_target} PROPERTIES
      IMPORTED_LOCATION "${_sndfile_static_lib}/${_sndfile_file}"
      INTERFACE_LINK_LIBRARIES "${_sndfile_links}")
  endif()
endforeach()
EOF
awk '
  /^if \(SndFile_WITH_EXTERNAL_LIBS/ { skipping = 1 }
  /^include \(\$\{CMAKE_CURRENT_LIST_DIR\}\/SndFileTargets.cmake\)/ {
    skipping = 0
    print "include (${CMAKE_CURRENT_LIST_DIR}/SndFileStaticCodecs.cmake)"
  }
  !skipping
' "$config/SndFileConfig.cmake" > "$work/SndFileConfig.cmake"
grep -q SndFileStaticCodecs "$work/SndFileConfig.cmake" && ! grep -q find_dependency "$work/SndFileConfig.cmake" ||
  fail "libsndfile ${version[libsndfile]}'s SndFileConfig.cmake is not laid out as this script expects"
mv "$work/SndFileConfig.cmake" "$config/SndFileConfig.cmake"

# The licences: each library's own texts and Debian's copyright file, with
# the source package they were built from, which is also where their sources
# are.
declare -A licence=(
  [libsndfile]="LGPL-2.1 or later"
  [mpg123]="LGPL-2.1"
  [lame]="LGPL-2 or later"
  [libogg]="BSD-3-Clause"
  [libvorbis]="BSD-3-Clause"
  [flac]="BSD-3-Clause (libFLAC)"
  [opus]="BSD-3-Clause"
)
licences="$prefix/share/licenses"
mkdir -p "$licences"
{
  echo "zelk.exe links these libraries statically, built by cmake/build-sndfile-mingw.sh"
  echo "from Debian's source packages (apt-get source NAME=VERSION, or"
  echo "https://sources.debian.org/src/NAME/VERSION/):"
  echo
} > "$licences/README.txt"
for source in "${sources[@]}"; do
  mkdir -p "$licences/$source"
  found=0
  for file in "$work/$source"/COPYING* "$work/$source"/LICENSE*; do
    [ -f "$file" ] || continue
    cp "$file" "$licences/$source/"
    found=1
  done
  [ "$found" = 1 ] || fail "$source ${version[$source]} has no COPYING or LICENSE file"
  cp "$work/$source/debian/copyright" "$licences/$source/debian-copyright"
  {
    echo "Debian source package: $source ${version[$source]}"
    echo "Licence: ${licence[$source]}"
    echo "Sources: ${dsc_url[$source]}"
  } > "$licences/$source/SOURCE"
  printf '  %-11s %-22s %s\n' "$source" "${version[$source]}" "${licence[$source]}" >> "$licences/README.txt"
done

say "built in $((SECONDS - started)) s, $(du -sh "$prefix" | cut -f1)"
printf '%s' "$versions" > "$prefix/complete"
echo "$prefix"
