#!/usr/bin/env bash
# zelk -q on one core, in codes a second, on the long bench sources (the
# seven sounds at 30 s, the chirp and the noise bursts at their longer
# length, the speech-and-music source at 180 s; search_sources.sh), at
# 15625 Hz:
#   bench/search_speed.sh [BUILD_DIR]                (default: build)
# REF=/path/to/zelk also times another build (an older commit's) on the same
# files, run by run in turn with this one, and checks that its bytes are the
# same. RUNS (default 7) runs of each, all pinned to CPU (default 12), going
# round the sources once a run, so that a spell of a busy machine falls on
# every source alike. SOURCES=DIR keeps the sources there (made when
# missing).
#
# Each time is the wall time of the whole process. The table gives each
# build's median and fastest run; where REF is given, the median of the
# ratios of the two builds' runs taken in turn, which moves least when the
# machine's speed does.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
zelk="$build/zelk"
ref="${REF:-}"
runs="${RUNS:-7}"
cpu="${CPU:-12}"
for tool in "$zelk" "$build/zelk_parallel_source" "$build/make_wav" ${ref:+"$ref"}; do
  [ -x "$tool" ] || { echo "missing $tool: build first (see README)" >&2; exit 1; }
done
. "$root/bench/search_sources.sh"
long=()
for name in "${names[@]}"; do
  case "$name" in *-7 | chirp-70000 | bursts-90000 | mix-20) ;; *) long+=("$name") ;; esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zelk-search-speed.XXXXXX")"
trap 'rm -rf "$work"; rm -rf ${made_sources:+"$made_sources"}' EXIT

# one BUILD NAME: runs BUILD's zelk on NAME once; appends the time (ns).
one() {
  local start end
  start=$(date +%s%N)
  taskset -c "$cpu" "$1" "$2.wav" "$work/$3.pcm" -q -f=15625 >/dev/null 2>&1
  end=$(date +%s%N)
  echo $((end - start)) >>"$work/$2.$3.t"
}
for ((r = 0; r < runs; ++r)); do
  for name in "${long[@]}"; do
    one "$zelk" "$name" zelk
    [ -z "$ref" ] || one "$ref" "$name" ref
    if [ -n "$ref" ] && ! cmp -s "$work/zelk.pcm" "$work/ref.pcm"; then
      echo "$name: the two builds' streams differ" >&2
      exit 1
    fi
    [ -s "$work/$name.codes" ] || echo $(($(stat -c %s "$work/zelk.pcm") * 2)) >"$work/$name.codes"
  done
done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
speed() { awk -v c="$1" -v t="$2" 'BEGIN {printf "%.0fK", c / t * 1e6}'; }
echo "zelk -q -f=15625 on CPU $cpu, codes a second: median and fastest of $runs runs"
if [ -n "$ref" ]; then
  echo "| Source | Codes | zelk | fastest | ref | fastest | zelk / ref time, runs in turn |"
  echo "|---|---|---|---|---|---|---|"
else
  echo "| Source | Codes | zelk | fastest |"
  echo "|---|---|---|---|"
fi
for name in "${long[@]}"; do
  codes=$(cat "$work/$name.codes")
  line="| $name | $codes | $(speed "$codes" "$(median <"$work/$name.zelk.t")")"
  line+=" | $(speed "$codes" "$(sort -g "$work/$name.zelk.t" | head -1)")"
  if [ -n "$ref" ]; then
    line+=" | $(speed "$codes" "$(median <"$work/$name.ref.t")")"
    line+=" | $(speed "$codes" "$(sort -g "$work/$name.ref.t" | head -1)")"
    line+=" | $(paste "$work/$name.zelk.t" "$work/$name.ref.t" | awk '{printf "%.4f\n", $1 / $2}' |
      median | awk '{printf "%.2f", $1}')"
  fi
  echo "$line |"
done
