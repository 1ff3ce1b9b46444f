#!/usr/bin/env bash
# zelk -q on a 3-minute 44.1 kHz 16-bit speech-and-music source at 15625 Hz,
# on 1, 2, 4, 8 and all the processors this shell may run on (taskset):
#   bench/parallel.sh [BUILD_DIR]     (default: build)
# For each count: the median wall time of ROUNDS runs (default 3), the
# speed-up over one processor, the peak resident memory, and whether the
# bytes equal those of one processor. Then the merge distances the threaded
# search met on the same source.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${ROUNDS:-3}"
zelk="${ZELK:-$build/zelk}"
source_tool="$build/zelk_parallel_source"
for tool in "$zelk" "$source_tool"; do
  [ -x "$tool" ] || { echo "missing $tool: build first (see README)"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$source_tool" write source.wav 180

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# The processors this shell may run on, in order.
mapfile -t cpus < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }')
all=${#cpus[@]}
counts=()
for n in 1 2 4 8; do [ "$n" -lt "$all" ] && counts+=("$n"); done
counts+=("$all")

printf '%-6s %10s %9s %10s %s\n' cores "wall (s)" speed-up "RSS (MiB)" bytes
one=
for n in "${counts[@]}"; do
  list=$(IFS=,; echo "${cpus[*]:0:$n}")
  times=()
  rss=0
  for ((r = 0; r < rounds; ++r)); do
    /usr/bin/time -f '%e %M' -o stats taskset -c "$list" "$zelk" source.wav "out$n.pcm" -q >/dev/null
    read -r t m <stats
    times+=("$t")
    [ "$m" -gt "$rss" ] && rss=$m
  done
  t=$(printf '%s\n' "${times[@]}" | median)
  [ -z "$one" ] && one=$t
  if cmp -s out1.pcm "out$n.pcm"; then same="same as 1"; else same="DIFFERENT"; fi
  printf '%-6s %10.2f %8.2fx %10.1f %s\n' "$n" "$t" "$(echo "$one / $t" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)" "$same"
done
echo
"$source_tool" merges 180 "$all"
