#!/usr/bin/env bash
# scripts/deps.sh against stand-ins for dpkg-query, apt-get,
# debconf-set-selections, sudo and id first on PATH: the commands it runs
# and their arguments, as root and as a user, with packages missing and
# with none missing.  Nothing is installed.
#   deps_test.sh SCRIPT WORKDIR
set -euo pipefail
SCRIPT=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK/bin"
LOG=$WORK/commands.log

stub() {
  printf '#!/bin/sh\n%s\n' "$2" >"$WORK/bin/$1"
  chmod +x "$WORK/bin/$1"
}
# Installed unless named in TG_MISSING; one missing package was never
# installed (an error, as dpkg-query gives), the other was removed.
stub dpkg-query 'for p; do :; done
case " $TG_MISSING " in
  *" $p "*) [ "$p" = tshark ] && { echo "dpkg-query: no packages found matching $p" >&2; exit 1; }
            echo "deinstall ok config-files"; exit 0 ;;
esac
echo "install ok installed"'
stub apt-get 'echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$TG_LOG"; exit "${TG_APT_STATUS:-0}"'
stub debconf-set-selections 'echo "debconf-set-selections <$(cat)>" >>"$TG_LOG"'
stub sudo 'echo "sudo $*" >>"$TG_LOG"; exec "$@"'
stub id '[ "$1" = -u ] && echo "$TG_UID"'

fail=0
# run NAME UID MISSING APT_STATUS WANT_STATUS: runs the script, compares
# the commands it ran with the lines that follow on standard input.
run() {
  : >"$LOG"
  local status=0
  env -u DEBIAN_FRONTEND PATH="$WORK/bin:$PATH" TG_LOG="$LOG" TG_UID="$2" TG_MISSING="$3" \
      TG_APT_STATUS="$4" bash "$SCRIPT" >"$WORK/out" 2>&1 || status=$?
  local want
  want=$(cat)
  if [ "$status" -ne "$5" ] || [ "$(cat "$LOG")" != "$want" ]; then
    echo "FAIL $1: status $status (want $5); commands:"
    cat "$LOG"
    echo "--- wanted:"
    echo "$want"
    echo "--- output:"
    cat "$WORK/out"
    fail=1
  else
    echo "ok $1"
  fi
}

SEL='<wireshark-common wireshark-common/install-setuid boolean false>'
INSTALL='install -y -q --no-install-recommends tshark clang'

run "root, two packages missing" 0 "clang tshark" 0 0 <<EOF
debconf-set-selections $SEL
apt-get update -q [DEBIAN_FRONTEND=]
apt-get $INSTALL [DEBIAN_FRONTEND=noninteractive]
EOF

run "user, two packages missing" 1000 "clang tshark" 0 0 <<EOF
sudo debconf-set-selections
debconf-set-selections $SEL
sudo apt-get update -q
apt-get update -q [DEBIAN_FRONTEND=]
sudo env DEBIAN_FRONTEND=noninteractive apt-get $INSTALL
apt-get $INSTALL [DEBIAN_FRONTEND=noninteractive]
EOF

run "root, nothing missing" 0 "" 0 0 </dev/null
run "user, nothing missing" 1000 "" 0 0 </dev/null

# apt-get's own failure ends the script with its status.
run "root, apt-get fails" 0 "tshark" 100 100 <<EOF
debconf-set-selections $SEL
apt-get update -q [DEBIAN_FRONTEND=]
EOF

exit $fail
