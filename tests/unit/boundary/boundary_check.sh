#!/usr/bin/env bash
# The boundary between the system's code and the host's stand-ins, checked
# over the sources of a tree (see the include roots in cmake/tg.cmake):
#  - code under trunkgw/, framerdrv/ and netrelay/ never names the
#    platform: "platform/", pal_*, kf_*, __wrap_*, __real_;
#  - its quoted includes are "include/...", "framerdrv/peb2256.h" or its
#    own headers (trunkgw/: below trunkgw/; a module: below its directory);
#  - a module's angle includes are the kernel facade's headers (the
#    shared framerdrv/peb2256.h also compiles in trunkgw).
# Prints each breach as file:line: what, and exits 1 when there is one.
#   boundary_check.sh ROOT
set -uo pipefail
root=${1:?usage: boundary_check.sh ROOT}
cd "$root" || exit 2
found=0
breach() {
  echo "$1: $2"
  found=1
}

sources() { find "$@" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) 2>/dev/null | sort; }

for f in $(sources trunkgw framerdrv netrelay); do
  while IFS= read -r hit; do
    breach "$f:${hit%%:*}" "names the platform (${hit#*:})"
  done < <(grep -noE 'platform/|\bpal_[A-Za-z0-9_]*|\bkf_[A-Za-z0-9_]*|__wrap_[A-Za-z0-9_]*|__real_[A-Za-z0-9_]*' "$f")

  top=${f%%/*}
  while IFS=: read -r line name; do
    case "$name" in
      include/*|framerdrv/peb2256.h) [ -f "$name" ] && continue ;;
    esac
    if [ "$top" = trunkgw ]; then
      [ -f "trunkgw/$name" ] && continue
    else
      case "$name" in "$top"/*) [ -f "$name" ] && continue ;; esac
    fi
    breach "$f:$line" "includes \"$name\", outside its roots"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" |
           sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1:\2/')

  # the shared header compiles on both sides; the rest of a module is kernel code
  [ "$top" = trunkgw ] || [ "$f" = framerdrv/peb2256.h ] && continue
  while IFS=: read -r line name; do
    [ -f "platform/kernel/include/$name" ] && continue
    breach "$f:$line" "includes <$name>, not a kernel facade header"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$f" |
           sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]*)>.*/\1:\2/')
done
exit $found
