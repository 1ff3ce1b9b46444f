#!/usr/bin/env bash
# The stream hashes of zelk -q on every bench source, to show that a change
# of the search keeps its bytes:
#   bench/search_bytes.sh [BUILD_DIR] > hashes.txt     (default: build)
# then the same for the other build and `diff` the two lists. The sources
# are bench/sources.h's seven sounds (zelk_parallel_source sound N, 16-bit
# 44100 Hz) at 30 and 7 s, make_wav's chirp (8-bit 22050 Hz) and noise
# bursts (16-bit 44100 Hz) at two lengths, and the speech-and-music source
# at 180 and 20 s. Each is encoded at 15625, 7813 and 3906 Hz on 1, 2 and 7
# processors (taskset -c over CPUS, default 0-6, the first 1, 2 or 7 of
# them) and at the default rate on one. SOURCES=DIR keeps the sources there
# (made when missing), so that two builds read the same files; the tools
# that make them are taken from BUILD_DIR.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
zelk="${ZELK:-$build/zelk}"
for tool in "$zelk" "$build/zelk_parallel_source" "$build/make_wav"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (see README)" >&2; exit 1; }
done

. "$root/bench/search_sources.sh"

mapfile -t cpus < <(echo "${CPUS:-0-6}" | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }')
[ "${#cpus[@]}" -ge 7 ] || { echo "CPUS must name 7 processors" >&2; exit 1; }
out="$(mktemp)"
trap 'rm -f "$out"; rm -rf ${made_sources:+"$made_sources"}' EXIT
for name in "${names[@]}"; do
  for rate in 15625 7813 3906 default; do
    for n in 1 2 7; do
      [ "$rate" = default ] && [ "$n" != 1 ] && continue
      list=$(IFS=,; echo "${cpus[*]:0:$n}")
      rate_option=()
      [ "$rate" = default ] || rate_option=("-f=$rate")
      taskset -c "$list" "$zelk" "$name.wav" "$out" -q "${rate_option[@]}" >/dev/null 2>&1
      printf '%s %s %s %s\n' "$name" "$rate" "$n" "$(sha256sum <"$out" | cut -c1-16)"
    done
  done
done
