"""Sub-control services of the link on the simulator's side, written from
the protocol: NAT discovery (service 1) and the parameter and presence
service (service 2), both ways.

NAT discovery
- Server for the board's client: a bind request is answered from the
  socket it came in on (from the unicast 6254 socket for change-port) with
  a reliable reply (flags 0x44): element 1 the simulator's own address,
  2 and 129 the request's datagram source, 130 0.0.0.0:6254, 131 the
  response address when there was one; errors as bit sets (2 no element
  1, 4 a bad request, 8 change-IP: no second server).  Switches ("nat"):
  mode reply | ack-only | no-ack | no129 | no130 | error | error-nocode,
  change_port_mode (the mode for change-port requests, when set), code
  (of "error"), third (reply from the third address's socket), delay (ms).
- Client for the board's server: "stun" requests with or without elements
  1, 65 and 66; each reply is reported with its elements, the port it came
  from and the problems the simulator found in it.

Parameter service
- Requests to the board ("param"), unicast or to the group; the board's
  replies are reported.
- Server for the board's requests addressed to the simulator (presence
  also by wildcard): presence, session start and end, value set and get,
  restart, answered by unicast or to the group as element 17 asks.
"""

import socket
import struct

import rivav as r

STUN_REQ, STUN_REP, STUN_ERR = 1, 2, 3
SRC, DST, RESP, CHANGE, MAPPED, CHANGED, ECHO, CODE = 1, 2, 65, 66, 129, 130, 131, 132
ADDR_TYPES = (SRC, DST, RESP, MAPPED, CHANGED, ECHO)
CHANGE_IP, CHANGE_PORT = 1, 2
SUBCTL_PARAM = 2
PARAM_REPLY = {17: 20, 33: 36, 34: 40, 65: 68, 66: 72, 130: 136}
HEADER = {0x31: ("session", 2), 0x32: ("to_type", 2), 0x33: ("to_mac", 6), 0x34: ("to_ip", 4),
          0x35: ("from_type", 2), 0x36: ("from_mac", 6), 0x37: ("from_ip", 4)}
UNICAST_TLV, RESULT_TLV = 17, 33
GROUP_IP = "239.20.19.50"


def addr_tlv(typ, ip, port):
    return bytes([typ, 8, 0, 1]) + struct.pack(">H", port) + socket.inet_aton(ip)


def short_tlv(typ, value):
    return bytes([typ, 2]) + struct.pack(">H", value)


def stun_elements(payload):
    """{type: value} of a NAT-discovery payload; an element counts only
    when it lies inside and has its form's length (8, or 2 for 66 and
    132); the first of each type holds."""
    out, i = {}, 2
    while i + 2 <= len(payload) and i + 2 + payload[i + 1] <= len(payload):
        typ, n = payload[i], payload[i + 1]
        want = 2 if typ in (CHANGE, CODE) else 8
        if typ not in out and n == want:
            v = payload[i + 2:i + 2 + n]
            out[typ] = (socket.inet_ntoa(v[4:8]), struct.unpack(">H", v[2:4])[0]) if n == 8 else \
                struct.unpack(">H", v)[0]
        i += 2 + n
    return out


def param_fields(payload):
    """The header elements and elements 17 and 33 of a parameter message,
    or None when a header element has another length than its field."""
    f, i = {"type": payload[1]}, 2
    while i + 2 <= len(payload) and i + 2 + payload[i + 1] <= len(payload):
        typ, n = payload[i], payload[i + 1]
        v = payload[i + 2:i + 2 + n]
        if typ in HEADER:
            name, size = HEADER[typ]
            if n != size:
                return None
            f[name] = socket.inet_ntoa(v) if name.endswith("_ip") else v.hex() if name.endswith("_mac") else \
                struct.unpack(">H", v)[0]
        elif typ in (UNICAST_TLV, RESULT_TLV) and n == 1:
            f["unicast" if typ == UNICAST_TLV else "result"] = v[0]
        i += 2 + n
    return f


def param_message(msg_type, session, to, frm, last_tlv, last_value):
    """Type, the seven header elements, then element 17 or 33."""
    def tlv(typ, value):
        return bytes([typ, len(value)]) + value
    return (bytes([SUBCTL_PARAM, msg_type]) + tlv(0x31, struct.pack(">H", session)) +
            tlv(0x32, struct.pack(">H", to["type"])) + tlv(0x33, bytes.fromhex(to["mac"])) +
            tlv(0x34, socket.inet_aton(to["ip"])) + tlv(0x35, struct.pack(">H", frm["type"])) +
            tlv(0x36, bytes.fromhex(frm["mac"])) + tlv(0x37, socket.inet_aton(frm["ip"])) +
            (tlv(last_tlv, bytes([last_value])) if last_tlv else b""))


class SubCtl:
    def __init__(self, engine, dev_type=0x0521, mac="020000000021"):
        self.engine = engine
        self.nat = {"mode": "reply", "change_port_mode": None, "code": 4, "third": False, "delay": 0}
        self.me = {"type": dev_type, "mac": mac, "ip": engine.own_ip}
        self.session = None  # the board's session with the simulator's server
        self.events = []

    def configure(self, settings):
        self.nat.update(settings)

    # ---- what the board sends ----

    def wants_ack(self, h, payload):
        """False for a bind request while the switch says no-ack."""
        return not (self.is_stun(h, payload) and payload[1] == STUN_REQ and
                    self._mode(stun_elements(payload).get(CHANGE, 0)) == "no-ack")

    def _mode(self, change):
        special = self.nat.get("change_port_mode")
        return special if special and change & CHANGE_PORT else self.nat["mode"]

    @staticmethod
    def is_stun(h, payload):
        return h.flags & r.SUBCTL and len(payload) >= 2 and payload[0] == r.SUBCTL_STUN

    def take(self, now, sock, src, h, payload):
        """A sub-control payload from the board; the verdict for the log."""
        if len(payload) < 2:
            return "ignored"
        if payload[0] == r.SUBCTL_STUN:
            if payload[1] == STUN_REQ:
                return self._serve_bind(now, sock, src, payload)
            self._report(now, "stun", sock, src, h, payload)
            return "stun-reply"
        if payload[0] == SUBCTL_PARAM:
            f = param_fields(payload)
            if f is None:
                return "param-malformed"
            if f["type"] in PARAM_REPLY:
                return self._serve_param(now, src, f)
            self._report(now, "param", sock, src, h, payload, f)
            return "param-reply"
        return "ignored"

    def _report(self, now, kind, sock, src, h, payload, fields=None):
        e = {"kind": kind, "t": now, "sock": sock, "from": "%s:%d" % src, "flags": h.flags, "type": payload[1],
             "payload": payload.hex()}
        if kind == "stun":
            el = stun_elements(payload)
            e["elements"] = {str(k): list(v) if isinstance(v, tuple) else v for k, v in el.items()}
            e["problems"] = self._stun_problems(el, src)
        else:
            e.update(fields)
        self.events.append(e)

    def _stun_problems(self, el, src):
        """What is wrong with a reply of the board's server to our request
        (the last one sent)."""
        req = getattr(self, "last_request", None)
        if req is None:
            return ["no request of ours"]
        out = []
        if el.get(SRC, (None,))[0] != self.engine.board[0]:
            out.append("element 1 is not the board")
        if CODE in el:
            return out
        if el.get(MAPPED) != (self.engine.own_ip, req["port"]):
            out.append("element 129 is not our address")
        if el.get(CHANGED) != ("0.0.0.0", 6254):
            out.append("element 130 is not 0.0.0.0:6254")
        want_port = 6254 if req["change"] & CHANGE_PORT else 5588
        if src[1] != want_port:
            out.append("from port %d, not %d" % (src[1], want_port))
        if req.get("resp") and el.get(ECHO) != req["resp"]:
            out.append("element 131 is not the response address")
        return out

    # ---- the NAT-discovery server ----

    def _serve_bind(self, now, sock, src, payload):
        el = stun_elements(payload)
        err = 0
        if SRC not in el:
            err |= 2
        resp = el.get(RESP)
        if resp and resp[0] != "0.0.0.0" and (resp[0] in (self.engine.own_ip,) or resp[0] != src[0]):
            err |= 4
        change = el.get(CHANGE, 0)
        if change > 3:
            err |= 4
        elif change & CHANGE_IP:
            err |= 8
        mode = self._mode(change)
        if mode in ("ack-only", "no-ack"):
            return "bind-request:" + mode
        to = resp if resp and not err else src
        out = "uc6254" if change & CHANGE_PORT and not err else "uc5588"
        own = self.engine.own_ip
        if self.nat["third"]:
            out, own = "third", self.engine.third_ip
        elems = addr_tlv(SRC, own, 5588) + addr_tlv(DST, to[0], to[1])
        if err or mode in ("error", "error-nocode"):
            msg_type = STUN_ERR
            if mode != "error-nocode":
                elems += short_tlv(CODE, err or self.nat["code"])
        else:
            msg_type = STUN_REP
            if mode != "no129":
                elems += addr_tlv(MAPPED, src[0], src[1])
            if mode != "no130":
                elems += addr_tlv(CHANGED, "0.0.0.0", 6254)
            if resp and resp[0] != "0.0.0.0":
                elems += addr_tlv(ECHO, resp[0], resp[1])
        msg = self.engine.new_message(None, to, out, 0x54, r.SUBCTL, bytes([r.SUBCTL_STUN, msg_type]) + elems, True)
        self.engine.submit_at(now + int(self.nat["delay"]), msg)
        return "bind-request:%s" % ("error %d" % err if err else mode)

    # ---- the parameter-service server ----

    def _serve_param(self, now, src, f):
        req = f["type"]
        to_me = f.get("to_ip") == self.me["ip"]
        if req == 17:
            to_me = f.get("to_ip") in (self.me["ip"], "0.0.0.0", None)
        if not to_me or f.get("from_ip") != src[0]:
            return "param-request:not ours"
        session = f.get("session", 0)
        if req == 33:
            self.session = session
        elif req == 34:
            self.session = None
        frm = {"type": f.get("from_type", 0), "mac": f.get("from_mac", "00" * 6), "ip": f.get("from_ip")}
        payload = param_message(PARAM_REPLY[req], 0 if req == 17 else session, frm, self.me, RESULT_TLV, 0)
        if f.get("unicast"):
            self.engine.submit(now, self.engine.new_message(None, (src[0], 5588), "uc5588", 0x54, r.SUBCTL,
                                                            payload, True))
        else:
            self.engine.submit(now, self.engine.new_message(None, (GROUP_IP, 6254), "uc6254", 0x54,
                                                            r.SUBCTL | r.MC, payload, False))
        return "param-request:%d" % req

    # ---- requests of the simulator (control ops) ----

    def stun_request(self, now, req):
        """{"to": "ip:port", "src": bool, "src_addr": "ip:port", "resp": "ip:port", "change": N}"""
        to = _addr(req.get("to")) or self.engine.board
        elems = b""
        if req.get("src", True):
            sa = _addr(req.get("src_addr")) or (self.engine.own_ip, 5588)
            elems += addr_tlv(SRC, sa[0], sa[1])
        elems += addr_tlv(DST, to[0], to[1])
        resp = _addr(req.get("resp"))
        if resp:
            elems += addr_tlv(RESP, resp[0], resp[1])
        change = int(req.get("change", 0))
        if "change" in req:
            elems += short_tlv(CHANGE, change)
        self.last_request = {"port": 5588, "change": change, "resp": resp}
        payload = bytes([r.SUBCTL_STUN, STUN_REQ]) + elems
        msg = self.engine.new_message(req.get("marker"), to, "uc5588", 0x53, r.SUBCTL, payload, True)
        self.engine.submit(now, msg)
        return msg

    def param_request(self, now, req):
        """{"msg": type, "session": N, "to": {"type", "mac", "ip"}, "from": {...}, "unicast": 0|1|null,
        "group": bool, "elements": HEX}"""
        frm = dict(self.me, **req.get("from", {}))
        to = dict({"type": 0x0526, "mac": "00" * 6, "ip": self.engine.board[0]}, **req.get("to", {}))
        unicast = req.get("unicast")
        payload = param_message(int(req["msg"]), int(req.get("session", 0)), to, frm,
                                UNICAST_TLV if unicast is not None else 0, int(unicast or 0))
        payload += bytes.fromhex(req.get("elements", ""))
        if req.get("group"):
            msg = self.engine.new_message(req.get("marker"), (GROUP_IP, 6254), "uc6254", 0x53, r.SUBCTL | r.MC,
                                          payload, False)
        else:
            msg = self.engine.new_message(req.get("marker"), self.engine.board, "uc5588", 0x53, r.SUBCTL, payload,
                                          bool(req.get("reliable", False)))
        self.engine.submit(now, msg)
        return msg

    def report(self):
        out, self.events = self.events, []
        return out


def _addr(text):
    if not text:
        return None
    ip, port = text.rsplit(":", 1)
    return ip, int(port)
