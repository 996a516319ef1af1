#!/usr/bin/python3
"""Writes the ARP frames the address-conflict watcher is fed, one pcap per
case, with scapy (an independent packet builder).

    arp_frames.py OUTDIR key=value...

Keys: eth0, eth1 (the board's MACs), own (the board's address), far (another
station's), client, a, b, c (other stations' MACs)."""
import sys

from scapy.all import ARP, Ether, Raw, wrpcap

out = sys.argv[1]
a = dict(arg.split("=", 1) for arg in sys.argv[2:])
BCAST = "ff:ff:ff:ff:ff:ff"


def mac(text):
    return bytes(int(x, 16) for x in text.split(":"))


def ip(text):
    return bytes(int(x) for x in text.split("."))


def req(src, psrc, pdst, dst=BCAST, op=1, **kw):
    return Ether(dst=dst, src=src) / ARP(op=op, hwsrc=src, psrc=psrc, hwdst="00:00:00:00:00:00", pdst=pdst, **kw)


cases = {
    # a DHCP client about to take the board's address (RFC 2131, 4.4.1)
    "probe": req(a["client"], "0.0.0.0", a["own"]),
    # stations using the board's address as their own
    "claim_a": req(a["a"], a["own"], a["far"]),
    "claim_b": req(a["b"], a["own"], a["own"]),
    "reply_a": req(a["a"], a["own"], a["far"], dst=a["eth0"], op=2),
    "target_loopback": req(a["a"], a["far"], "127.0.0.1"),
    "target_multicast": req(a["a"], a["far"], "224.0.0.5"),
    "probe_other": req(a["client"], "0.0.0.0", a["far"]),
    "claim_eth1": req(a["c"], a["own"], a["far"], dst=a["eth1"]),
    # what arp_rcv refuses
    "hln_8": Ether(dst=BCAST, src=a["a"], type=0x0806) / Raw(bytes([0, 1, 8, 0, 8, 4, 0, 1]) + mac(a["a"]) + bytes(2) +
                                                 ip(a["own"]) + bytes(8) + ip(a["far"])),
    "pln_16": Ether(dst=BCAST, src=a["a"]) / ARP(op=1, plen=16) / Raw(b"\x00" * 24),
    "short": Ether(bytes(req(a["a"], a["own"], a["far"]))[:14 + 27]),
}

for name, frame in cases.items():
    wrpcap("%s/%s.pcap" % (out, name), [frame])
