#!/usr/bin/env bash
# Boots the board image in a fresh board root with no standard input, as CI
# and a service manager would, and checks what it shows and leaves behind.
# With "long-bootenv" the root starts with a flash image whose ipaddr is a
# 200-character value (the boot loader allows 255): the program must read
# it whole without overrunning its buffers.
set -euo pipefail
image=$1
root=$2
mode=${3:-}
rm -rf "$root"
mkdir -p "$root"
cd "$root"
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"; exit 1; }

ipaddr=
if [ "$mode" = long-bootenv ]; then
  # The boot loader's environment sector at 0x3F2000: CRC-32 (little-endian,
  # the one gzip's trailer carries) over the 8188 bytes of "name=value"
  # texts that follow, each ended by a NUL, a second NUL after the last.
  ipaddr=$(printf '9%.0s' $(seq 200))
  env=$(mktemp)
  printf 'ipaddr=%s\0netmask=255.255.255.0\0\0' "$ipaddr" >"$env"
  head -c $((8188 - $(stat -c %s "$env"))) /dev/zero >>"$env"
  { head -c $((0x3F2000)) /dev/zero | tr '\0' '\377'
    gzip -c <"$env" | tail -c 8 | head -c 4
    cat "$env"; } >flash.img
  rm -f "$env"
fi

status=0
timeout 30 "$image" </dev/null >"$out" 2>"$err" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
for want in "trunkgw: console on /dev/ttyS0" \
            "trunkgw: boot environment ipaddr=$ipaddr" \
            "trunkgw: /dev/framerdrv open, /dev/devgpio open" \
            "trunkgw: E1 layer 1 in state F6" \
            'trunkgw: /dev/netrelayc revision "2.0Bl, ip-filter"'; do
  grep -qF "$want" "$out" || fail "missing on stdout: $want"
done
if [ -n "$ipaddr" ]; then
  grep -qF "ipaddr=$ipaddr netmask=255.255.255.0" "$out" || fail "the long ipaddr did not come whole"
fi
for want in "board: module framerdrv loaded (0)" "board: DSP model up (0)" "UNREGISTER framerdrv OK" \
            "board: module netrelay loaded (0)" "netrelayc:installed (crypto info: name=crypto-engine, capability=|md5|sha1|sha256|des|3des|aes)" \
            "netrelayc:unregister..."; do
  grep -qF "$want" "$err" || fail "missing on stderr: $want"
done
for f in flash.img home/config1 home/config2 e1_dchannel.pcap eth0.pcap eth1.pcap; do
  [ -f "$f" ] || fail "board root lacks $f"
done
# the fresh root got the page set, as the tree holds it
grep -qF "board: web pages unpacked into /home/http" "$err" || fail "missing on stderr: the page set unpacked"
diff -r "$(dirname "$0")/../../../trunkgw/web/pages" home/http >/dev/null || fail "home/http is not the page set"
[ ! -e home/http/webpages.pack ] || fail "the pack stayed behind"
# files the system created are the owner's alone
for f in home/config1 eth0.pcap eth1.pcap; do
  [ "$(stat -c %a "$f")" = 600 ] || fail "$f is not 0600"
done
# Both streams through one pipe, as a user's "| tee" sees them: the
# program's lines stand where they were written among the drivers'.
both=$root/both.log
echo "<p>mine</p>" >home/http/index.htm
timeout 30 "$image" </dev/null 2>&1 | cat >"$both"
[ "$(cat home/http/index.htm)" = "<p>mine</p>" ] || fail "a start over existing pages replaced them"
last=0
for want in "trunkgw: scaffolding start-up" "framerdrv Open" "trunkgw: /dev/framerdrv open" "framerdrv Close"; do
  at=$(grep -nF "$want" "$both" | head -1 | cut -d: -f1)
  [ -n "$at" ] && [ "$at" -gt "$last" ] || fail "piped output: \"$want\" missing or out of order: $(cat "$both")"
  last=$at
done
echo "board image: boot, main and power-down as expected${mode:+ ($mode)}"
