#!/bin/sh
# zelk.exe (the windows preset's build) under wine, for bench/run.sh:
#   ZELK="$PWD/bench/wine_zelk.sh" bench/run.sh
# The peak memory bench/run.sh prints is then wine's, not the program's.
exec env WINEDEBUG=-all wine "${ZELK_EXE:-$(dirname "$0")/../build-windows/zelk.exe}" "$@"
