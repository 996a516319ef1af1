#!/usr/bin/env bash
# boundary_check.sh against a small tree: clean code passes, and each kind
# of breach, added alone, is reported with its file and line.
#   boundary_check_test.sh CHECK WORKDIR
set -uo pipefail
check=$1
work=$2
rm -rf "$work"
mkdir -p "$work"/{platform/kernel/include/linux,include,framerdrv,netrelay,trunkgw/services}
cd "$work" || exit 2
touch platform/kernel/include/linux/fs.h include/board_priv.h framerdrv/peb2256.h trunkgw/services/a.h
cat >trunkgw/services/clean.cpp <<'EOF'
// A principal_value and a kf-less name: no breach (the platform is elsewhere).
#include <stdio.h>
#include "framerdrv/peb2256.h"
#include "include/board_priv.h"
#include "services/a.h"
EOF
cat >framerdrv/clean.cpp <<'EOF'
#include <linux/fs.h>
#include "framerdrv/peb2256.h"
#include "include/board_priv.h"
EOF

fail=0
out=$(bash "$check" "$work")
if [ $? -ne 0 ]; then
  echo "FAIL: the clean tree is refused:"
  echo "$out"
  fail=1
fi

# case FILE LINE-TEXT WANTED: the breach on line 2 of FILE is reported.
case_() {
  printf '// breach\n%s\n' "$2" >"$1"
  out=$(bash "$check" "$work")
  local rc=$?
  if [ $rc -ne 1 ] || ! grep -qF "$1:2: $3" <<<"$out"; then
    echo "FAIL: $1 \"$2\": status $rc, wanted \"$1:2: $3\"; got:"
    echo "$out"
    fail=1
  fi
  rm -f "$1"
}
case_ trunkgw/services/b.cpp '#include "platform/pal/include/pal/pal.h"' 'names the platform (platform/)'
case_ trunkgw/services/b.cpp 'int r = pal_board_root_len();' 'names the platform (pal_board_root_len)'
case_ trunkgw/services/b.h 'extern "C" int __real_open(const char *, int);' 'names the platform (__real_open)'
case_ trunkgw/services/b.cpp 'int n = __wrap_read(0, 0, 0);' 'names the platform (__wrap_read)'
case_ netrelay/b.cpp 'static kf_loff_t pos;' 'names the platform (kf_loff_t)'
case_ trunkgw/services/b.cpp '#include "tests/support/bytes.h"' 'includes "tests/support/bytes.h", outside its roots'
case_ trunkgw/services/b.cpp '#include "pal/pal.h"' 'includes "pal/pal.h", outside its roots'
case_ netrelay/b.cpp '#include "services/a.h"' 'includes "services/a.h", outside its roots'
case_ framerdrv/b.cpp '#include <stdio.h>' 'includes <stdio.h>, not a kernel facade header'
[ $fail -eq 0 ] && echo "boundary check: clean tree passes, every breach reported"
exit $fail
