#!/usr/bin/python3
"""A TFTP server of the upgrade variant, for tests of the board's client.

RFC 1350 read requests in octet mode, served from a new port per
transfer (the server's transfer id); each DATA packet carries the CRC-32
of its payload after the block number (TFTP_DATA_CRC: opcode 3, block,
CRC, payload).  A DATA unanswered for 1 s is sent again.  An OACK goes
only to a request with options (RFC 2347-2349); the board's requests
carry none, and a request with options is logged as "options".  After
the last block the transfer port stays open for the board's upgrade
confirmation, TFTP_UPGRADE_OK (00 04 00 00 FF FF), which is logged with
its time.

Written from the RFCs and the packet table of the upgrade variant;
nothing here comes from the board's code.

Scenario flags: --dup N sends block N twice, --bad-crc N sends block N
once with a wrong CRC, --error1 answers every request with ERROR 1,
--forge-from ADDR first sends a DATA block 1 (another payload, a valid
CRC) from ADDR to the client.

Every packet in and out is a JSON line of --log.
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=False, xorOut=0)
assert crc32(b"123456789") == 0x89A1897F

RRQ, WRQ, DATA, ACK, ERROR, OACK = 1, 2, 3, 4, 5, 6
BLOCK = 512
UPGRADE_OK = b"\x00\x04\x00\x00\xff\xff"


class Log:
    def __init__(self, path):
        self.f = open(path, "a")
        self.lock = threading.Lock()
        self.t0 = time.monotonic()

    def __call__(self, **rec):
        rec["t"] = round(time.monotonic() - self.t0, 4)
        with self.lock:
            self.f.write(json.dumps(rec) + "\n")
            self.f.flush()


def describe(pkt):
    if len(pkt) < 2:
        return {"op": None, "len": len(pkt)}
    op = struct.unpack("!H", pkt[:2])[0]
    d = {"op": op, "len": len(pkt)}
    if op in (DATA, ACK, ERROR) and len(pkt) >= 4:
        d["block" if op != ERROR else "code"] = struct.unpack("!H", pkt[2:4])[0]
    if pkt == UPGRADE_OK:
        d["upgrade_ok"] = True
    return d


def data_packet(block, payload, bad=False):
    crc = crc32(payload) ^ (1 if bad else 0)
    return struct.pack("!HHI", DATA, block & 0xFFFF, crc) + payload


def error_packet(code, text):
    return struct.pack("!HH", ERROR, code) + text.encode() + b"\x00"


def parse_request(pkt):
    fields = pkt[2:].split(b"\x00")
    if len(fields) < 3:
        return None
    name, mode = fields[0].decode(errors="replace"), fields[1].decode(errors="replace").lower()
    opts = fields[2:-1]
    return name, mode, dict(zip(opts[0::2], opts[1::2]))


class Transfer(threading.Thread):
    def __init__(self, args, log, client, name, options):
        super().__init__(daemon=True)
        self.args, self.log, self.client, self.name, self.options = args, log, client, name, options
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((args.address, 0))

    def send(self, pkt):
        self.sock.sendto(pkt, self.client)
        self.log(dir="out", port=self.sock.getsockname()[1], **describe(pkt))

    def recv(self, timeout):
        """The next packet from the client's transfer id, or None."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                pkt, src = self.sock.recvfrom(2048)
            except socket.timeout:
                return None
            self.log(dir="in", port=self.sock.getsockname()[1], src="%s:%d" % src, **describe(pkt))
            if src != self.client:
                # RFC 1350: a packet from another transfer id gets ERROR 5
                self.sock.sendto(error_packet(5, "Unknown transfer ID"), src)
                continue
            return pkt

    def run(self):
        path = os.path.join(self.args.root, os.path.basename(self.name))
        if self.args.error1 or not os.path.isfile(path):
            self.send(error_packet(1, "File not found"))
            return
        if self.options:
            # RFC 2347: options are acknowledged before the first DATA
            self.send(struct.pack("!H", OACK) + b"".join(k + b"\x00" + v + b"\x00" for k, v in self.options.items()))
            if self.recv(1.0) is None:
                return
        with open(path, "rb") as f:
            image = f.read()
        if self.args.forge_from:
            forged = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            forged.bind((self.args.forge_from, 0))
            pkt = data_packet(1, bytes(len(image[:BLOCK])))
            forged.sendto(pkt, self.client)
            self.log(dir="out", forged=self.args.forge_from, **describe(pkt))
            forged.close()
        block, bad_sent = 1, False
        while True:
            payload = image[(block - 1) * BLOCK:block * BLOCK]
            bad = block == self.args.bad_crc and not bad_sent
            bad_sent = bad_sent or bad
            self.send(data_packet(block, payload, bad))
            if block == self.args.dup:
                self.send(data_packet(block, payload))
            acked = False
            for _ in range(10):
                pkt = self.recv(1.0)
                while pkt is not None:
                    d = describe(pkt)
                    if d["op"] == ACK and d.get("block") == block & 0xFFFF:
                        acked = True
                        break
                    if d["op"] == ERROR:
                        return
                    pkt = self.recv(1.0)  # a duplicate ACK or noise: never resend on it
                if acked:
                    break
                self.send(data_packet(block, payload))  # 1 s unanswered
            if not acked:
                return
            if len(payload) < BLOCK:
                break
            block += 1
        # the board confirms a successful install on this port
        end = time.monotonic() + self.args.linger
        while time.monotonic() < end:
            self.recv(end - time.monotonic())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--address", required=True)
    ap.add_argument("--port", type=int, default=69)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--dup", type=int, default=-1)
    ap.add_argument("--bad-crc", type=int, default=-1)
    ap.add_argument("--error1", action="store_true")
    ap.add_argument("--forge-from")
    ap.add_argument("--linger", type=float, default=60.0)
    args = ap.parse_args()
    log = Log(args.log)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, args.port))
    print("ready", flush=True)
    while True:
        pkt, src = sock.recvfrom(2048)
        d = describe(pkt)
        req = parse_request(pkt) if d["op"] in (RRQ, WRQ) else None
        if req:
            d.update(name=req[0], mode=req[1])
            if req[2]:
                d["options"] = {k.decode(): v.decode() for k, v in req[2].items()}
        log(dir="in", port=args.port, src="%s:%d" % src, **d)
        if d["op"] == RRQ and req and req[1] == "octet":
            Transfer(args, log, src, req[0], req[2]).start()
        elif d["op"] in (RRQ, WRQ):
            reply = error_packet(4 if d["op"] == RRQ else 2, "Only octet reads")
            sock.sendto(reply, src)


if __name__ == "__main__":
    sys.exit(main())
