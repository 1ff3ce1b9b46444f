#!/bin/sh
# Runs a Windows program under wine for the build and the tests. wine, with
# many programs starting at once, now and then fails to start one: it exits
# at once having printed nothing. Such a start is tried again, a little
# later, up to three times; a program that ran (that printed anything) is
# never run twice, so its failures stand.
export WINEDEBUG=-all
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2 3; do
  wine "$@" > "$out" 2> "$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$try" -eq 3 ]; then break; fi
  sleep "$try"
done
cat "$out"
cat "$err" >&2
exit "$status"
