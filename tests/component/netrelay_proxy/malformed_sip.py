#!/usr/bin/python3
"""Writes the malformed SIP datagrams the signalling and media proxies are
fed, one pcap per case, with scapy (an independent packet builder).

    malformed_sip.py OUTDIR key=value...

Keys: eth0, cli and srv (MACs); proxy, media, cli_ip and srv_ip
(addresses); port (the SIP port)."""
import sys

from scapy.all import IP, UDP, Ether, Raw, fragment, wrpcap

out = sys.argv[1]
a = dict(arg.split("=", 1) for arg in sys.argv[2:])
PORT = int(a["port"])


def from_cli(text, dst=None, sport=PORT, **udp):
    return Ether(dst=a["eth0"], src=a["cli"]) / IP(src=a["cli_ip"], dst=dst or a["srv_ip"]) / \
        UDP(sport=sport, dport=PORT, **udp) / Raw(text.encode())


def from_srv(text):
    return Ether(dst=a["eth0"], src=a["srv"]) / IP(src=a["srv_ip"], dst=a["proxy"]) / \
        UDP(sport=PORT, dport=PORT) / Raw(text.encode())


def sip(lines, last=""):
    """CRLF-joined lines; last, when given, ends the payload unterminated."""
    return "".join(l + "\r\n" for l in lines) + (last if last else "\r\n")


def invite(cid, ftag="f1", to="To: <sip:bob@example.com>", last=""):
    lines = ["INVITE sip:bob@%s SIP/2.0" % a["srv_ip"], "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK1" % (a["cli_ip"], PORT),
             "Call-ID: " + cid, "CSeq: 1 INVITE", "Content-Length: 0"]
    if ftag is not None:
        lines.insert(2, "From: <sip:alice@example.com>;tag=" + ftag)
    if to:
        lines.insert(2, to)
    return sip(lines, last)


cases = {
    "callid_259": [from_cli(invite("c" * 259))],
    "callid_260": [from_cli(invite("c" * 260))],
    "from_tag_last": [from_cli(invite("c-from-last", ftag=None, last="From: <sip:alice@example.com>;tag="))],
    "to_tag_last": [from_cli(invite("c-to-last", to=None, last="To: <sip:bob@example.com>;tag="))],
    "server_to_tag_last": [from_srv(sip(["BYE sip:alice@%s SIP/2.0" % a["proxy"], "Call-ID: c-srv",
                                         "From: <sip:bob@example.com>;tag=s1", "CSeq: 2 BYE"],
                                        last="To: <sip:alice@example.com>;tag="))],
    "content_length_huge": [from_cli(sip(["REGISTER sip:registry@%s SIP/2.0" % a["srv_ip"], "ACT_Direction: rx",
                                          "Content-Length: 99999999999"]), sport=PORT + 2)],
    "hwaddr_ipv4_last": [from_cli(sip(["REGISTER hwaddr:registry@x SIP/2.0", "hwaddr: 02:00:00:00:00:40"],
                                      last="ipv4: 10.0."), dst=a["media"])],
    "udp_checksum_bad": [from_cli(invite("c-bad"), chksum=0x1234)],
    "udp_checksum_zero": [from_cli(invite("c-zero"), chksum=0)],
}
# a Call-ID longer than a frame: the datagram in fragments of 1480 bytes
big = from_cli(invite("c" * 4000))
cases["callid_4000"] = [Ether(dst=a["eth0"], src=a["cli"]) / f for f in fragment(big[IP], fragsize=1480)]

for name, frames in cases.items():
    wrpcap("%s/%s.pcap" % (out, name), frames)
