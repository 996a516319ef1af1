"""The simulator's side of the link, apart from sockets and clocks: what it
sends, how it retransmits, what it answers and what it takes in.  Time is
passed in (milliseconds), so the same inputs give the same run.

- Reliable messages go stop-and-wait per destination address, on the
  board's schedule: sent at 0, again after 300, 170, 190 and 210 ms, given
  up 230 ms after the fifth sending; a negative acknowledgement resends at
  once (and after the fifth sending gives up at once).
- Every reliable datagram received is acknowledged at once from the socket
  it came in on (the short-code flag copied), or negatively acknowledged
  when invalid and still asking for an answer (switchable); repeats of a
  (source, port, sequence, checksum) seen before in the run are answered
  again but taken in once, and counted.
- Echo requests are answered with an echo reply carrying the same payload.
- Sub-control payloads go to the NAT-discovery and parameter services
  (subctl.py).
"""

import socket
import struct

import rivav as r
import subctl as subctl_mod

INTERVALS = (300, 170, 190, 210, 230)  # after sending 1..5; the last ends in a give-up
GROUP = ("239.20.19.50", 6254)
UC_PORT, MC_PORT = 5588, 6254


def ip_bytes(text):
    return socket.inet_aton(text)


class Message:
    def __init__(self, marker, dest, sock, msg_type, flags, payload, reliable):
        self.marker, self.dest, self.sock = marker, dest, sock
        self.type, self.flags, self.payload, self.reliable = msg_type, flags, payload, reliable
        self.seq = None
        self.datagram = None
        self.sendings = []
        self.deadline = None


class Engine:
    def __init__(self, own_ip, sender=0x21, version=18, key=r.DEFAULT_KEY, pipe_in=None, pipe_out=None,
                 log=None, board=("192.0.2.1", UC_PORT), nak=True, nat=None):
        self.own_ip, self.own = own_ip, ip_bytes(own_ip)
        self.sender, self.version, self.key = sender, version, key
        self.pipe_in, self.pipe_out = pipe_in, pipe_out
        self.log = log or (lambda entry: None)
        self.board = board
        self.nak = nak
        self.seq = 0
        self.waiting = {}   # destination IP -> [Message], the head being sent
        self.seen = {}      # (src ip, src port, seq, checksum) -> copies taken in
        self.events = {"acked": [], "gaveup": [], "delivered": []}
        self.counts = dict.fromkeys(("in", "out", "lost_in", "lost_out", "invalid", "acks_sent", "naks_sent",
                                     "acks_received", "naks_received", "stale", "delivered", "repeats",
                                     "echoes", "ignored", "acked", "gaveup"), 0)
        self.wire = []      # datagrams released to the wire by run()
        self.later = []     # (time, Message) held back
        self.third_ip = None
        self.subctl = subctl_mod.SubCtl(self)
        if nat:
            self.subctl.configure(nat)

    # ---- what the simulator sends ----

    def next_seq(self):
        self.seq = (self.seq + 1) & 0xFFFF
        if self.seq == 0xFFFF:
            self.seq = 0
        return self.seq

    def short_rule(self, msg_type, payload):
        """The short code for every class-3 packet, and for a class-2 one
        whose payload byte 5 is 2 when this side speaks version 18."""
        c = r.cls_of(msg_type)
        return c == r.CLASS_PPPP or (c == r.CLASS_MPPP and len(payload) > 5 and payload[5] == 2
                                     and self.version > 17)

    def submit(self, now, msg):
        """Queues one message; a reliable one waits for the one ahead of it
        to the same address."""
        if msg.reliable:
            q = self.waiting.setdefault(msg.dest[0], [])
            q.append(msg)
            if len(q) == 1:
                self._send(now, msg)
        else:
            self._send(now, msg)

    def new_message(self, marker, dest, sock, msg_type, flags, payload, reliable):
        return Message(marker, dest, sock, msg_type, flags | (r.ACK_REQ if reliable else 0), payload, reliable)

    def submit_at(self, when, msg):
        """Submits msg once the time is when."""
        self.later.append((when, msg))

    def _seal(self, msg):
        msg.seq = self.next_seq()
        msg.datagram = r.build(self.version, self.sender, msg.type, msg.flags, msg.seq, r.NO_ACK_SEQ,
                               msg.payload, self.key, self.own)

    def _send(self, now, msg):
        if msg.datagram is None:
            self._seal(msg)
        msg.sendings.append(now)
        if msg.reliable:
            msg.deadline = now + INTERVALS[len(msg.sendings) - 1]
        self._out(now, msg.sock, msg.dest, msg.datagram,
                  {"what": "data", "marker": msg.marker, "try": len(msg.sendings)})

    def _out(self, now, sock, dest, datagram, meta):
        is_ctl = r.cls_of(datagram[2]) == r.CLASS_CONTROL
        for fault in self.pipe_out.push(now, datagram, is_ctl, (sock, dest, meta)):
            if fault.get("loss"):
                self.counts["lost_out"] += 1
                self._log(now, "out", sock, dest, datagram, "lost", fault, meta)

    def _answer(self, now, sock, dest, h, flags):
        """An acknowledgement (ACK) or a negative one (NAK) of header h."""
        flags |= h.flags & r.SHORT_MAC
        d = r.build(self.version, self.sender, 0x12, flags, self.next_seq(), h.seq, b"", self.key, self.own)
        self.counts["acks_sent" if flags & r.ACK else "naks_sent"] += 1
        self._out(now, sock, dest, d, {"what": "ack" if flags & r.ACK else "nak", "of": h.seq})

    # ---- what comes in ----

    def arrive(self, now, sock, src, data):
        """A datagram read from a socket (src: (ip, port))."""
        self.counts["in"] += 1
        is_ctl = len(data) > 2 and r.cls_of(data[2]) == r.CLASS_CONTROL
        for fault in self.pipe_in.push(now, data, is_ctl, (sock, src)):
            if fault.get("loss"):
                self.counts["lost_in"] += 1
                self._log(now, "in", sock, src, data, "lost", fault, {})

    def _take_in(self, now, sock, src, data, fault):
        if len(data) < r.HDR_LEN:
            self._log(now, "in", sock, src, data, "short", fault, {})
            return
        h = r.parse_header(data)
        reliable = h.flags & r.ACK_REQ
        why = r.check(data, ip_bytes(src[0]), self.key)
        if why:
            self.counts["invalid"] += 1
            verdict = "invalid:" + why
            if reliable and self.nak:
                self._answer(now, sock, src, h, r.NAK)
                verdict += " nak"
            self._log(now, "in", sock, src, data, verdict, fault, {})
            return
        c, k = r.cls_of(h.type), r.kind_of(h.type)
        if c == r.CLASS_CONTROL:
            verdict = self._control(now, src, h) if k == r.KIND_EVT else "ignored"
            self._log(now, "in", sock, src, data, verdict, fault, {})
            return
        payload = data[r.HDR_LEN:]
        if reliable:
            if self.subctl.wants_ack(h, payload):
                self._answer(now, sock, src, h, r.ACK)
            key = (src[0], src[1], h.seq, h.checksum)
            self.seen[key] = self.seen.get(key, 0) + 1
            if self.seen[key] > 1:
                self.counts["repeats"] += 1
                self._log(now, "in", sock, src, data, "repeat", fault, {})
                return
        if c == r.CLASS_GENERAL and h.flags & r.ECHO_REQ:
            self.counts["echoes"] += 1
            reply = r.build(self.version, self.sender, 0x54, r.ECHO_REP, self.next_seq(), r.NO_ACK_SEQ,
                            payload, self.key, self.own)
            self._out(now, sock, src, reply, {"what": "echo-reply", "of": h.seq})
            verdict = "echo"
        elif c in (r.CLASS_MPPP, r.CLASS_PPPP) or (c == r.CLASS_GENERAL and h.flags & r.ECHO_REP):
            marker = r.marker_of(payload)
            parsed = r.app_elements(payload)
            self.counts["delivered"] += 1
            self.events["delivered"].append({"marker": marker, "seq": h.seq, "type": h.type,
                                             "code": parsed[0] if parsed else None, "t": now,
                                             "src": "%s:%d" % src, "sock": sock, "payload": payload.hex()})
            verdict = "new"
        elif c == r.CLASS_GENERAL and h.flags & r.SUBCTL:
            verdict = self.subctl.take(now, sock, src, h, payload)
        else:
            self.counts["ignored"] += 1
            verdict = "ignored"
        self._log(now, "in", sock, src, data, verdict, fault, {})

    def _control(self, now, src, h):
        """An acknowledgement or negative acknowledgement of ours."""
        ack = h.flags & r.ACK
        if not ack and not h.flags & r.NAK:
            return "ignored"
        self.counts["acks_received" if ack else "naks_received"] += 1
        for dest, q in self.waiting.items():
            head = q[0] if q else None
            if head is None or head.seq != h.ack:
                continue
            # an answer counts from the destination, or from anyone for a group message
            if dest != src[0] and not head.flags & r.MC:
                continue
            if ack:
                self._finish(now, dest, "acked")
                return "ack"
            if len(head.sendings) < len(INTERVALS):
                self._send(now, head)
            else:
                self._finish(now, dest, "gaveup")
            return "nak"
        self.counts["stale"] += 1
        return "ack-stale" if ack else "nak-stale"

    def _finish(self, now, dest, how):
        q = self.waiting[dest]
        msg = q.pop(0)
        self.counts[how] += 1
        self.events[how].append({"marker": msg.marker, "seq": msg.seq, "sendings": msg.sendings, "t": now})
        if q:
            self._send(now, q[0])
        else:
            del self.waiting[dest]

    # ---- time ----

    def run(self, now):
        """Everything due by now: arrivals the network delivers, expired
        retransmission timers, datagrams the network takes out.  Returns the
        datagrams to put on the wire, as (sock, dest, data)."""
        while True:
            busy = False
            due = [m for t, m in self.later if t <= now]
            self.later = [(t, m) for t, m in self.later if t > now]
            for msg in due:
                self.submit(now, msg)
                busy = True
            for _, data, fault, (sock, src) in self.pipe_in.pop_due(now):
                self._take_in(now, sock, src, data, fault)
                busy = True
            for dest in sorted(self.waiting, key=lambda d: self.waiting[d][0].deadline):
                head = self.waiting[dest][0]
                if head.deadline <= now:
                    busy = True
                    if len(head.sendings) < len(INTERVALS):
                        self._send(now, head)
                    else:
                        self._finish(now, dest, "gaveup")
            for _, data, fault, (sock, dest, meta) in self.pipe_out.pop_due(now):
                self.counts["out"] += 1
                self._log(now, "out", sock, dest, data, "sent", fault, meta)
                self.wire.append((sock, dest, data))
            if not busy:
                break
        wire, self.wire = self.wire, []
        return wire

    def next_deadline(self):
        times = [q[0].deadline for q in self.waiting.values()] + [t for t, _ in self.later]
        times += [t for t in (self.pipe_in.next_release(), self.pipe_out.next_release()) if t is not None]
        return min(times) if times else None

    def report(self):
        """Events since the last report, and the counts."""
        out = dict(self.events)
        out["counts"] = dict(self.counts)
        out["subctl"] = self.subctl.report()
        self.events = {"acked": [], "gaveup": [], "delivered": []}
        return out

    def _log(self, now, direction, sock, peer, data, verdict, fault, meta):
        entry = {"t": now, "dir": direction, "sock": sock, "peer": "%s:%d" % peer, "len": len(data),
                 "verdict": verdict, "fault": fault}
        if len(data) >= r.HDR_LEN:
            entry["hdr"] = r.header_dict(data)
        entry.update(meta)
        self.log(entry)


# ---- building messages from a control request ----

MCB_TYPES = {"cmd": 0x21, "evt": 0x22, "req": 0x23, "rep": 0x24}
PEER_TYPES = {"cmd": 0x31, "evt": 0x32, "req": 0x33, "rep": 0x34}
BUNDLE_CODE = 28


def app_payload(req):
    """An application message from a request: code, elements (hex), callid
    (hex), slot, mac (element 1 first), marker (element 0x7F last)."""
    elements = bytes.fromhex(req.get("elements", ""))
    if "mac" in req:
        elements = bytes([1, 6]) + bytes.fromhex(req["mac"]) + elements
    if req.get("marker") is not None:
        elements += bytes([r.MARKER_IE, 4]) + struct.pack(">I", req["marker"])
    return r.app_message(req.get("code", 0), elements, bytes.fromhex(req.get("callid", "00000000")),
                         req.get("slot", 0))


def message_from(engine, req):
    """A Message for a "send" request (see the control section of ctrlsim)."""
    kind = req.get("kind", "cmd")
    if "payload" in req:
        payload = bytes.fromhex(req["payload"])
    elif "bundle" in req:
        parts = b"".join(app_payload(p) for p in req["bundle"])
        payload = r.app_message(BUNDLE_CODE, parts, bytes.fromhex(req.get("callid", "00000000")))
    else:
        payload = app_payload(req)
    flags = int(req.get("flags", 0))
    if kind == "echo":
        msg_type, flags, reliable = 0x53, flags | r.ECHO_REQ, False
    else:
        table = MCB_TYPES if r.is_main_board(engine.sender) else PEER_TYPES
        msg_type = int(req.get("type", table[kind]))
        reliable = bool(req.get("reliable", kind in ("cmd", "evt")))
    if reliable:
        flags |= r.ACK_REQ
    group = bool(req.get("group", False))
    if group:
        flags |= r.MC
    short = req.get("short")
    if short if short is not None else engine.short_rule(msg_type, payload):
        flags |= r.SHORT_MAC
    if group:
        dest, sock = GROUP, "uc6254"
    else:
        to = req.get("to")
        dest = (to.rsplit(":", 1)[0], int(to.rsplit(":", 1)[1])) if to else engine.board
        sock = "uc5588"
    if len(payload) > r.MAX_PAYLOAD:
        raise ValueError("payload of %d bytes" % len(payload))
    return Message(req.get("marker"), dest, sock, msg_type, flags, payload, reliable)
