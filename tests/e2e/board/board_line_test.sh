#!/usr/bin/env bash
# The board image's E1 line on the ISDN peer, as a launcher joins them: the
# peer listens in the board root (real time, reports on its standard
# output), the image connects to TG_E1_LINE, takes the peer's clean line
# and first SABME, and ends; the peer sees the line close and ends too.
set -euo pipefail
image=$1
peer=$2
root=$3
rm -rf "$root"
mkdir -p "$root"
cd "$root"
fail() {
  echo "FAIL: $*"
  for f in peer.out board.out board.err; do echo "--- $f"; cat "$f" 2>/dev/null || true; done
  exit 1
}

"$peer" --listen nt.sock --pcap nt.pcap >peer.out 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "^event LISTENING path=nt.sock" peer.out && break
  sleep 0.1
done
grep -q "^event LISTENING" peer.out || fail "the peer did not listen"

status=0
TG_E1_LINE=nt.sock timeout 30 "$image" </dev/null >board.out 2>board.err || status=$?
[ "$status" -eq 0 ] || fail "board exit status $status"
grep -qF "board: framer, GPIO and EMAC models up (0)" board.err || fail "the models did not connect"

peer_status=0
for _ in $(seq 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
wait $pid || peer_status=$?
trap - EXIT
[ "$peer_status" -eq 0 ] || fail "peer exit status $peer_status"
for want in "frame to-board 02017f" "event LINE_CLOSED" "bye 0"; do
  grep -qF "$want" peer.out || fail "missing from the peer: $want"
done
[ ! -e nt.sock ] || fail "the socket name outlived its connection"
# The SABME reached the board's end of the line: its capture has it.
[ "$(stat -c %s e1_dchannel.pcap)" -gt 24 ] || fail "the board's capture is empty"
echo "board line on the ISDN peer: ok"
