# Windows x86-64 programs built on Debian with mingw-w64 (g++-mingw-w64-x86-64)
# and run under wine (wine, wine64) by CTest. The posix thread model is the one
# whose C++ library has std::mutex, which GoogleTest needs; static linking
# leaves the programs needing no DLL that Windows itself lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ZELK_SNDFILE_PREFIX: the static libsndfile and codecs that
# cmake/build-sndfile-mingw.sh builds (it prints the prefix), found there by
# find_package(SndFile), pkg-config and find_library alike. pkg-config reads
# only mingw-w64's .pc files: the host's sndfile.pc names a Linux library.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELK_SNDFILE_PREFIX)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)
if(ZELK_SNDFILE_PREFIX)
  if(NOT EXISTS "${ZELK_SNDFILE_PREFIX}/complete")
    message(FATAL_ERROR "ZELK_SNDFILE_PREFIX=${ZELK_SNDFILE_PREFIX} is not a prefix that "
                        "cmake/build-sndfile-mingw.sh completed")
  endif()
  list(PREPEND CMAKE_FIND_ROOT_PATH "${ZELK_SNDFILE_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${ZELK_SNDFILE_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "${ZELK_SNDFILE_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# wine's own messages (Debian's "it looks like wine32 is missing", the
# missing display's "nodrv_CreateWindow") go to the same output as the
# programs'; WINEDEBUG=-all keeps them out of the builds (test discovery runs
# the tests' program) and of the tests, however CMake or CTest is started.
# cmake/wine_run.sh sets it, and starts again a program that wine failed to
# start at all.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
