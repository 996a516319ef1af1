#!/usr/bin/python3
"""Main control board simulator: the far end of a board's controller link.

It speaks the link as the main control board (sender 0x21, types 0x21,
0x23, 0x24) or as a peer board (another sender byte, types 0x31-0x34), with
echo (0x53), on unicast port 5588 and on the group 239.20.19.50:6254 (a
socket bound to the group and joined on its interface, and a unicast 6254
socket that sends to the group and takes the answers), through a seeded
fault layer in each direction.

Control: JSON lines on --control-fd, one answer line to each request.
  {"op":"send", "kind":"cmd"|"req"|"rep"|"evt"|"echo", "code":N,
   "elements":HEX, "callid":HEX, "slot":N, "mac":HEX, "marker":N,
   "bundle":[{code, elements, callid, marker}...], "payload":HEX,
   "reliable":bool, "group":bool, "to":"ip:port", "type":N, "flags":N,
   "short":bool, "time":MS}
      queues one message (a bundle: application code 28 holding the parts;
      --lockstep: at "time", else at the last step's); the marker rides in
      element 0x7F of the application message.
  {"op":"step", "time":MS, "expect":N}     (--lockstep only)
      reads the N datagrams the board sent (2 s without one fails), runs
      the fault layer and the protocol up to that time, sends what is due.
  {"op":"stats"}
  {"op":"faults", "dir":"in"|"out", "set":{...}, "script":[...]}
  {"op":"nak", "on":bool}
  {"op":"forge", "count":N, "seed":S}       datagrams of every keying rule
  {"op":"check", "datagrams":[{"hex":HEX, "src":IP}...]}
  {"op":"nat", "set":{"mode":..., "code":N, "third":bool, "delay":MS}}
      the NAT-discovery server's switches (subctl.py)
  {"op":"stun", "to":"ip:port", "src":bool, "src_addr":"ip:port",
   "resp":"ip:port", "change":N, "time":MS}
      a bind request to the board's server
  {"op":"param", "msg":N, "session":N, "to":{...}, "from":{...},
   "unicast":0|1|null, "group":bool, "reliable":bool, "elements":HEX,
   "time":MS}
      a parameter-service request to the board
  {"op":"quit"}
Answers carry the events since the last answer ("acked", "gaveup": our
messages, with marker, sequence and sending times; "delivered": the
board's messages taken in), "counts", and for step "sent" (datagrams put on
the wire) and "next" (the next deadline, or null), and "subctl": the
board's NAT-discovery and parameter replies taken in.

Log (--log): one JSON line per datagram in or out: time, direction,
socket, peer, header, verdict, fault decisions.
It ends on quit, at the end of the control channel, or after --max-seconds.
"""

import argparse
import json
import os
import random
import select
import socket
import sys
import time

import faults
import link
import linkkey
import rivav as r

STEP_BOUND_S = 2.0


def open_sockets(own_ip, third_ip=None):
    def udp(addr):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(addr)
        s.setblocking(False)
        return s

    socks = {"uc5588": udp((own_ip, link.UC_PORT)), "uc6254": udp((own_ip, link.MC_PORT))}
    socks["uc6254"].setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(own_ip))
    group = udp(link.GROUP)
    group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(link.GROUP[0]) + socket.inet_aton(own_ip))
    socks["group"] = group
    if third_ip:
        socks["third"] = udp((third_ip, link.UC_PORT))
    return socks


def forge(count, seed, key):
    """Random datagrams of every keying rule, each with the source address a
    receiver sees: own (keyed with the source), mapped (keyed with the
    public address a NAT shows as the source), element 1 (a NAT-discovery
    message keyed with its source-address element), and the three pseudo
    addresses."""
    rng = random.Random(seed)
    rules = ("own", "mapped", "element1", "short_ctl", "class3", "class4")
    out = []
    for i in range(count):
        rule = rules[i % len(rules)]
        src = bytes(rng.randrange(1, 224) if j == 0 else rng.randrange(256) for j in range(4))
        plen = rng.randrange(r.MAX_PAYLOAD + 1)
        payload = bytearray(rng.randbytes(plen))
        flags = rng.choice((0, r.ACK_REQ, r.MC, r.ACK_REQ | r.MC)) | (r.SHORT_MAC if rng.random() < 0.5 else 0)
        key_addr = src
        if rule == "own":
            msg_type = rng.choice((0x21, 0x22, 0x23, 0x24, 0x53, 0x54))
        elif rule == "mapped":
            msg_type = rng.choice((0x22, 0x53, 0x54))
            if msg_type != 0x22 and plen >= 1:  # a parameter-service message
                flags |= r.SUBCTL
                payload[0] = 2
        elif rule == "element1":
            msg_type, flags = rng.choice((0x53, 0x54)), flags | r.SUBCTL
            plen = max(plen, 2 + 2 * r.STUN_ADDR_LEN)
            payload = bytearray(rng.randbytes(plen))
            key_addr = bytes(rng.randrange(256) for _ in range(4))
            dst = bytes([r.STUN_DST_ADDR, 8, 0, 1]) + rng.randbytes(6)
            el1 = bytes([r.STUN_SRC_ADDR, 8, 0, 1]) + rng.randbytes(2) + key_addr
            elems = el1 if rng.random() < 0.5 else dst + el1
            payload[0:2 + len(elems)] = bytes([r.SUBCTL_STUN, rng.randrange(1, 4)]) + elems
        elif rule == "short_ctl":
            msg_type, flags = 0x12, rng.choice((r.ACK, r.NAK)) | r.SHORT_MAC
        else:
            msg_type = (0x31 if rule == "class3" else 0x41) + rng.randrange(4)
        d = r.build(rng.choice((17, 18)), rng.randrange(256), msg_type, flags, rng.randrange(0x10000),
                    rng.randrange(0x10000), bytes(payload[:plen]), key, key_addr)
        out.append({"hex": d.hex(), "src": socket.inet_ntoa(src), "rule": rule})
    return out


class Sim:
    def __init__(self, args, key):
        self.args = args
        self.key = key
        self.t0 = time.monotonic()
        self.now = 0
        self.logf = open(args.log, "a", buffering=1) if args.log else None
        pipe_in = faults.Pipe(args.seed * 2 + 1, args.faults_in)
        pipe_out = faults.Pipe(args.seed * 2 + 2, args.faults_out)
        self.engine = link.Engine(args.ip, args.sender, args.version, key, pipe_in, pipe_out, self._log,
                                  (args.board, args.board_port), not args.no_nak)
        self.engine.third_ip = args.third_ip
        self.socks = open_sockets(args.ip, args.third_ip)
        self.by_fd = {s.fileno(): name for name, s in self.socks.items()}
        self.ctl = args.control_fd
        self.ctl_buf = b""
        self.done = False

    def _log(self, entry):
        if self.logf:
            self.logf.write(json.dumps(entry, separators=(",", ":")) + "\n")

    def clock(self):
        return int((time.monotonic() - self.t0) * 1000)

    # ---- sockets ----

    def read_socket(self, name):
        """Every datagram waiting on one socket, less our own looped back;
        the number taken."""
        n = 0
        while True:
            try:
                data, src = self.socks[name].recvfrom(2048)
            except BlockingIOError:
                return n
            if src[0] == self.args.ip and src[1] in (link.UC_PORT, link.MC_PORT):
                continue
            self.engine.arrive(self.now, name, src, data)
            n += 1

    def flush(self):
        wire = self.engine.run(self.now)
        for sock, dest, data in wire:
            try:
                self.socks[sock].sendto(data, dest)
            except OSError as e:
                print("ctrlsim: send to %s:%d failed: %s" % (dest[0], dest[1], e), file=sys.stderr)
        return len(wire)

    # ---- control ----

    def answer(self, obj):
        data = (json.dumps(obj, separators=(",", ":")) + "\n").encode()
        while data:
            n = os.write(self.ctl, data)
            data = data[n:]

    def handle(self, req):
        op = req.get("op")
        e = self.engine
        if op == "send":
            if self.args.lockstep and "time" in req:
                self.now = max(self.now, int(req["time"]))
            msg = link.message_from(e, req)
            e.submit(self.now, msg)
            if not self.args.lockstep:
                self.flush()
            return {"ok": True, "marker": msg.marker, **e.report()}
        if op in ("stun", "param"):
            if self.args.lockstep and "time" in req:
                self.now = max(self.now, int(req["time"]))
            sc = e.subctl
            msg = sc.stun_request(self.now, req) if op == "stun" else sc.param_request(self.now, req)
            if not self.args.lockstep:
                self.flush()
            return {"ok": True, "marker": msg.marker, **e.report()}
        if op == "nat":
            e.subctl.configure(req.get("set", {}))
            return {"ok": True}
        if op == "step":
            if not self.args.lockstep:
                return {"ok": False, "error": "step needs --lockstep"}
            self.now = int(req["time"])
            got = self.read_expected(int(req.get("expect", 0)))
            sent = self.flush()
            out = {"ok": got == int(req.get("expect", 0)), "sent": sent, "next": e.next_deadline(), **e.report()}
            if not out["ok"]:
                out["error"] = "expected %d datagrams, %d came within %.0f s" % (req["expect"], got, STEP_BOUND_S)
            return out
        if op == "stats":
            return {"ok": True, "next": e.next_deadline(), **e.report()}
        if op == "faults":
            pipe = e.pipe_in if req.get("dir") == "in" else e.pipe_out
            pipe.configure(req.get("set", {}))
            pipe.add_script(req.get("script", []))
            return {"ok": True}
        if op == "nak":
            e.nak = bool(req.get("on", True))
            return {"ok": True}
        if op == "forge":
            return {"ok": True, "datagrams": forge(int(req.get("count", 1)), req.get("seed", 0), self.key)}
        if op == "check":
            results = [r.check(bytes.fromhex(d["hex"]), socket.inet_aton(d["src"]), self.key)
                       for d in req.get("datagrams", [])]
            return {"ok": True, "results": results}
        if op == "quit":
            self.done = True
            return {"ok": True, **e.report()}
        return {"ok": False, "error": "unknown op %r" % op}

    def read_expected(self, expect):
        got = 0
        fds = list(self.by_fd)
        limit = time.monotonic() + STEP_BOUND_S
        while got < expect:
            left = limit - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select(fds, [], [], left)
            for fd in ready:
                n = self.read_socket(self.by_fd[fd])
                if n:
                    got += n
                    limit = time.monotonic() + STEP_BOUND_S
        return got

    def control_lines(self):
        try:
            chunk = os.read(self.ctl, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.done = True
            return
        self.ctl_buf += chunk
        while b"\n" in self.ctl_buf and not self.done:
            line, self.ctl_buf = self.ctl_buf.split(b"\n", 1)
            if not line.strip():
                continue
            try:
                out = self.handle(json.loads(line))
            except (ValueError, KeyError, TypeError) as ex:
                out = {"ok": False, "error": "%s: %s" % (type(ex).__name__, ex)}
            self.answer(out)

    # ---- the loop ----

    def run(self):
        deadline = time.monotonic() + self.args.max_seconds
        while not self.done:
            left = deadline - time.monotonic()
            if left <= 0:
                print("ctrlsim: --max-seconds reached", file=sys.stderr)
                return 4
            fds = [self.ctl]
            wait = left
            if not self.args.lockstep:
                self.now = self.clock()
                fds += list(self.by_fd)
                nxt = self.engine.next_deadline()
                if nxt is not None:
                    wait = min(wait, max(0, nxt - self.now) / 1000.0)
            ready, _, _ = select.select(fds, [], [], min(wait, 1.0))
            if not self.args.lockstep:
                self.now = self.clock()
                for fd in ready:
                    if fd != self.ctl:
                        self.read_socket(self.by_fd[fd])
                self.flush()
            if self.ctl in ready:
                self.control_lines()
        return 0


def sender_byte(text):
    v = int(text, 0)
    if not 0 <= v <= 0xFF:
        raise argparse.ArgumentTypeError("a sender byte is 0-255")
    return v


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--ip", required=True, help="the simulator's own IPv4 address")
    p.add_argument("--board", default="192.0.2.1", help="where messages go unless a request names another")
    p.add_argument("--board-port", type=int, default=link.UC_PORT)
    p.add_argument("--third-ip", help="a second address of its own, for NAT-discovery replies from a third party")
    p.add_argument("--sender", type=sender_byte, default=0x21, help="sender byte (0x21: the main control board)")
    p.add_argument("--version", type=int, choices=(17, 18), default=18)
    p.add_argument("--key", help="link key file (default: the default key set)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--faults-in", default="", help="faults of datagrams from the board")
    p.add_argument("--faults-out", default="", help="faults of datagrams to the board")
    p.add_argument("--no-nak", action="store_true", help="never answer invalid datagrams")
    p.add_argument("--lockstep", action="store_true", help="time moves only with step requests")
    p.add_argument("--control-fd", type=int, required=True)
    p.add_argument("--log")
    p.add_argument("--max-seconds", type=float, default=600)
    args = p.parse_args(argv)
    if args.key:
        try:
            key = linkkey.load(args.key)
        except linkkey.KeyRefused as e:
            print("ctrlsim: link key file %s refused: %s" % (args.key, e), file=sys.stderr)
            return 2
    else:
        print("ctrlsim: warning: no link key file, the default link key is in use", file=sys.stderr)
        key = r.DEFAULT_KEY
    try:
        faults.parse_settings(args.faults_in)
        faults.parse_settings(args.faults_out)
        sim = Sim(args, key)
    except (ValueError, OSError) as e:
        print("ctrlsim: %s" % e, file=sys.stderr)
        return 2
    return sim.run()


if __name__ == "__main__":
    sys.exit(main())
