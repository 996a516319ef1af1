#!/usr/bin/python3
"""Writes the far end's RTP streams with RFC 2833 telephone events that the
relay's receive side is fed, one pcap per case, with scapy (an independent
packet builder).

    rfc2833_frames.py OUTDIR key=value...

Keys: eth0 and peer (MACs), far and own (addresses), far_port, port (the
receiving head), other_port (another source port), ssrc."""
import sys

from scapy.all import IP, UDP, Ether, Raw, wrpcap
from scapy.layers.rtp import RTP

out = sys.argv[1]
a = dict(arg.split("=", 1) for arg in sys.argv[2:])
FAR_PORT, PORT, OTHER = int(a["far_port"]), int(a["port"]), int(a["other_port"])
SSRC = int(a["ssrc"], 16)
EVENT, RED = 101, 100


def frame(rtp_bytes, sport=FAR_PORT):
    return Ether(dst=a["eth0"], src=a["peer"]) / IP(src=a["far"], dst=a["own"]) / UDP(sport=sport, dport=PORT) / Raw(rtp_bytes)


def event(code, end, dur, vol=10):
    """The 4-byte payload of RFC 2833 section 3.5."""
    return bytes([code, (0x80 if end else 0) | vol, dur >> 8, dur & 0xFF])


def rtp(seq, ts, payload, pt=EVENT, marker=0, ssrc=SSRC):
    return bytes(RTP(version=2, payload_type=pt, marker=marker, sequence=seq, timestamp=ts, sourcesync=ssrc) / Raw(payload))


def ev(seq, ts, code, end, dur, marker=0, **kw):
    return frame(rtp(seq, ts, event(code, end, dur), marker=marker, **kw.pop("rtp", {})), **kw)


def red_block(f, pt, off, length):
    """A redundancy block header as this system lays them out: 4 bytes, F
    bit, payload type, 14-bit timestamp offset, 10-bit length."""
    return (f << 31 | pt << 24 | off << 10 | length).to_bytes(4, "big")


cases = {
    "start_end": [ev(10, 1000, 5, 0, 160, 1), ev(11, 1000, 5, 0, 320), ev(12, 1000, 5, 1, 480)],
    "plus_nine": [ev(10, 1000, 5, 0, 160, 1), ev(19, 1000, 5, 1, 480)],
    "wrap": [ev(65535, 1000, 7, 0, 160, 1), ev(0, 1000, 7, 1, 320)],
    "duplicate": [ev(10, 1000, 5, 0, 160, 1), ev(10, 1000, 5, 0, 160, 1), ev(11, 1000, 5, 1, 320), ev(11, 1000, 5, 1, 320)],
    "start_lost": [ev(11, 1000, 5, 0, 320), ev(12, 1000, 5, 1, 480)],
    "other_ssrc": [ev(10, 1000, 5, 0, 160, 1, rtp={"ssrc": SSRC + 1}), ev(11, 1000, 5, 1, 320, rtp={"ssrc": SSRC + 1})],
    "other_source": [ev(10, 1000, 5, 0, 160, 1, sport=OTHER), ev(11, 1000, 5, 1, 320, sport=OTHER)],
    "with_media": [frame(rtp(9, 840, bytes(160), pt=0)), ev(10, 1000, 5, 0, 160, 1), ev(11, 1000, 5, 1, 320),
                   frame(rtp(12, 1320, bytes(160), pt=0))],
    # one packet, two events: 3 (ended, 160 units earlier) and 4 (starting)
    "redundant": [frame(rtp(20, 2160, red_block(1, EVENT, 160, 4) + red_block(0, EVENT, 0, 4) + event(3, 1, 800) +
                            event(4, 0, 160), pt=RED))],
    # the second block claims more than the packet has: the first still counts
    "red_past_end": [frame(rtp(20, 2160, red_block(1, EVENT, 160, 4) + red_block(0, EVENT, 0, 200) + event(3, 1, 800) +
                               event(4, 0, 160), pt=RED)),
                     frame(rtp(21, 2160, red_block(1, EVENT, 0, 1000) + red_block(0, EVENT, 0, 4), pt=RED))],
    # 300 events of two packets each, none taken by the program
    "three_hundred": [ev(2 * k + s, 160 * 100 * k, k % 16, s, 160, 1 - s) for k in range(300) for s in (0, 1)],
}
for name, frames in cases.items():
    wrpcap("%s/%s.pcap" % (out, name), frames)
