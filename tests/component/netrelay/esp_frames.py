#!/usr/bin/python3
"""Writes ESP-over-UDP frames (RFC 3948, padding as RFC 4303, CBC without
ICV) the relay's receive hook is fed, with python3-cryptography as the
cipher and scapy as the packet builder: an independent sender.

    esp_frames.py OUTDIR key=value... case=CASE...

Keys: eth0 and peer (MACs), far and own (addresses), far_port.  A case is
name,cipher,key,spi,dport,seqs,tweak: cipher des, 3des or aes (DES is
TripleDES with one 8-byte key, two-key 3DES K1 K2 K1), key and spi in hex,
seqs separated by ';', tweak one of
  none     a well-formed frame per sequence number
  nh4      next header 4
  pad255   the pad length byte 255
  ulen1    the inner UDP length one above the datagram's
  d22 d26  a UDP datagram of 22 or 26 bytes (no ciphertext)
  d28      28 bytes: 4 bytes behind an 8-byte IV
  big      a ciphertext of 2056 bytes, to lo's MAC (0)
  frag     a datagram of 1036 bytes (1024 to decipher) in fragments of 504
For each case OUTDIR/NAME.pcap holds the frames and OUTDIR/NAME.inner the
inner datagram each should give, each behind a 2-byte big-endian length."""
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from scapy.all import IP, UDP, Ether, Raw, fragment, wrpcap

out = sys.argv[1]
args = [a.split("=", 1) for a in sys.argv[2:]]
a = {k: v for k, v in args if k != "case"}
cases = [v for k, v in args if k == "case"]
FAR_PORT = int(a["far_port"])


def cipher(name, key):
    if name == "aes":
        return algorithms.AES(key), 16
    return algorithms.TripleDES(key), 8


def rtp(seq, body):
    return bytes([0x80, 0, seq >> 8 & 0xFF, seq & 0xFF, 0, 0, 0, 160, 0x5E, 0xED, 0, 1]) + \
        bytes((i * 7 + seq) % 256 for i in range(body))


def inner_datagram(dport, seq, body):
    payload = rtp(seq, body)
    return struct.pack(">HHHH", FAR_PORT, dport, 8 + len(payload), 0) + payload


def seal(alg, key, seq, plain, pad_len=None, next_header=17):
    algo, block = cipher(alg, key)
    n = (block - (len(plain) + 2) % block) % block
    pad = bytes(range(1, n + 1))
    trailer = bytes([n if pad_len is None else pad_len, next_header])
    iv = os.urandom(block)
    enc = Cipher(algo, modes.CBC(iv)).encryptor()
    return iv + enc.update(plain + pad + trailer) + enc.finalize()


def frame(dport, payload, dst=None):
    eth = Ether(dst=dst or a["eth0"], src=a["peer"])
    return eth / IP(src=a["far"], dst=a["own"], id=0x5151) / UDP(sport=FAR_PORT, dport=dport, chksum=0) / Raw(payload)


for desc in cases:
    name, alg, key, spi, dport, seqs, tweak = desc.split(",")
    key, spi, dport = bytes.fromhex(key), int(spi, 16), int(dport)
    frames, inners = [], []
    for seq in (int(s) for s in seqs.split(";")):
        head = struct.pack(">II", spi, seq)
        body = 2100 if tweak == "big" else 1000 if tweak == "frag" else 160
        plain = inner_datagram(dport, seq, body)
        if tweak == "ulen1":
            plain = plain[:4] + struct.pack(">H", len(plain) + 1) + plain[6:]
        if tweak in ("d22", "d26", "d28"):
            esp = (head + bytes(range(0x40, 0x60)))[:int(tweak[1:]) - 8]
        else:
            esp = head + seal(alg, key, seq, plain, pad_len=255 if tweak == "pad255" else None,
                              next_header=4 if tweak == "nh4" else 17)
        f = frame(dport, esp, "00:00:00:00:00:00" if tweak == "big" else None)
        frames += fragment(f, fragsize=504) if tweak == "frag" else [f]
        inners.append(plain)
    wrpcap(os.path.join(out, name + ".pcap"), frames)
    with open(os.path.join(out, name + ".inner"), "wb") as f:
        for i in inners:
            f.write(struct.pack(">H", len(i)) + i)
