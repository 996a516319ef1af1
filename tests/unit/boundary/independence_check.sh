#!/usr/bin/env bash
# A peer is written from the protocol, never from the board's code: its
# binary must define no global symbol that one of the project's static
# libraries defines.  Weak symbols (inline functions, templates, type
# information) are shared by nature, and so are the names of the link
# hooks every program may define for itself (main, __wrap_*, __real_*).
# Prints each shared symbol with the libraries that define it; exits 1
# when there is one.
#   independence_check.sh [--expect-breach] BINARY LIBRARY.a...
set -uo pipefail
export LC_ALL=C
expect=0
if [ "${1:-}" = --expect-breach ]; then
  expect=1
  shift
fi
bin=${1:?usage: independence_check.sh [--expect-breach] BINARY LIBRARY.a...}
shift
[ $# -gt 0 ] || { echo "no library given"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Strong definitions only: text, data, read-only data, bss.
strong() { awk 'NF >= 2 && $2 ~ /^[TDBRG]$/ && $1 !~ /^(main|__wrap_.*|__real_.*)$/ {print $1}'; }

nm -g --defined-only --format=posix "$bin" 2>/dev/null | strong | sort -u >"$work/bin"
[ -s "$work/bin" ] || { echo "$bin: no symbols (stripped?)"; exit 2; }
for lib in "$@"; do
  nm -g --defined-only --format=posix "$lib" 2>/dev/null | strong | sort -u | sed "s|\$| ${lib##*/}|"
done | sort >"$work/libs"
found=$(join "$work/bin" "$work/libs")
if [ -n "$found" ]; then
  echo "$bin holds the project's code:"
  echo "$found" | head -50
  [ $expect -eq 1 ] && exit 0
  exit 1
fi
if [ $expect -eq 1 ]; then
  echo "$bin: no breach found where one was expected"
  exit 1
fi
echo "$bin: independent of $# libraries"
