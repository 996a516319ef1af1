#!/usr/bin/python3
"""Writes the malformed frames the relay's receive hook is fed, one pcap per
case, with scapy (an independent packet builder).

    malformed_frames.py OUTDIR key=value...

Keys: eth0 and peer (MACs), far and own (addresses), far_port, plain_port
(a head relaying to the DSP) and filter_port (one with the SSRC filter on
ssrc)."""
import sys

from scapy.all import IP, TCP, UDP, Ether, IPOption_NOP, Raw, fragment, wrpcap

out = sys.argv[1]
a = dict(arg.split("=", 1) for arg in sys.argv[2:])
FAR_PORT, PLAIN, FILTER = int(a["far_port"]), int(a["plain_port"]), int(a["filter_port"])
SSRC = int(a["ssrc"], 16)


def eth():
    return Ether(dst=a["eth0"], src=a["peer"])


def ip(**kw):
    return IP(src=a["far"], dst=a["own"], **kw)


def rtp(ssrc=SSRC, first=0x80, body=160):
    return bytes([first, 0, 0, 1, 0, 0, 0, 160]) + ssrc.to_bytes(4, "big") + bytes(i % 256 for i in range(body))


def ports(dport):
    return FAR_PORT.to_bytes(2, "big") + dport.to_bytes(2, "big")


cases = {}
# an IP payload too short for a UDP header, though it begins with the ports of a head
for n in range(8):
    cases["udp_%d_bytes" % n] = [eth() / ip(proto=17) / Raw((ports(PLAIN) + b"\x00" * 4)[:n])]
whole = bytes(UDP(sport=FAR_PORT, dport=PLAIN) / Raw(rtp()))
cases["udp_length_plus_one"] = [eth() / ip(proto=17) / Raw(whole[:4] + (len(whole) + 1).to_bytes(2, "big") + whole[6:])]
cases["udp_length_minus_one"] = [eth() / ip(proto=17) / Raw(whole[:4] + (len(whole) - 1).to_bytes(2, "big") + whole[6:])]
cases["tcp_offset_4"] = [eth() / ip() / TCP(sport=FAR_PORT, dport=1720, dataofs=4) / Raw(b"x" * 10)]
cases["tcp_offset_15"] = [eth() / ip() / TCP(sport=FAR_PORT, dport=1720, dataofs=15) / Raw(b"x" * 10)]
cases["tcp_well_formed"] = [eth() / ip() / TCP(sport=FAR_PORT, dport=1720) / Raw(b"x" * 10)]
# a TCP header cut short: its ports are there, its 20 bytes are not
cases["tcp_cut_short"] = [eth() / ip(proto=6) / Raw(ports(1720) + b"\x00" * 8)]
cases["ihl_15_whole"] = [eth() / ip(ihl=15, options=[IPOption_NOP()] * 40) / UDP(sport=FAR_PORT, dport=PLAIN) / Raw(rtp())]
cases["ihl_15_udp_of_4"] = [eth() / ip(ihl=15, options=[IPOption_NOP()] * 40, proto=17) / Raw(ports(PLAIN))]
cases["version_1_plain"] = [eth() / ip() / UDP(sport=FAR_PORT, dport=PLAIN) / Raw(rtp(first=0x40))]
cases["version_1_filter"] = [eth() / ip() / UDP(sport=FAR_PORT, dport=FILTER) / Raw(rtp(first=0x40))]

# the first fragment holds only the UDP header: the RTP header is all in the second
dgram = bytes(UDP(sport=FAR_PORT, dport=FILTER) / Raw(rtp()))
cases["first_fragment_only_udp_header"] = [
    eth() / ip(id=0x777, flags="MF", frag=0, proto=17) / Raw(dgram[:8]),
    eth() / ip(id=0x777, frag=1, proto=17) / Raw(dgram[8:]),
]
# fragments that overlap without repeating each other
dgram = bytes(UDP(sport=FAR_PORT, dport=PLAIN) / Raw(rtp(body=100)))
cases["overlapping_fragments"] = [
    eth() / ip(id=0x778, flags="MF", frag=0, proto=17) / Raw(dgram[:48]),
    eth() / ip(id=0x778, flags="MF", frag=4, proto=17) / Raw(b"\xee" * 48),
    eth() / ip(id=0x778, frag=6, proto=17) / Raw(dgram[48:]),
]

# a datagram the board itself sends (own to far) in fragments of 1480 bytes
sent = IP(src=a["own"], dst=a["far"], id=0x779) / UDP(sport=PLAIN, dport=FAR_PORT) / Raw(rtp(body=2000))
cases["fragments_out"] = [Ether(dst=a["peer"], src=a["eth0"]) / f for f in fragment(sent, fragsize=1480)]

for name, frames in cases.items():
    wrpcap("%s/%s.pcap" % (out, name), frames)
