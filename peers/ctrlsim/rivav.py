"""RIVAV controller-link datagrams: the 14-byte header, the checksum and the
16-bit authentication code (MAC), and the address each side keys the code
with.  Written from the protocol alone; it shares nothing with the board."""

import struct
from collections import namedtuple

HDR_LEN = 14
MAX_LEN = 1020
MAX_PAYLOAD = MAX_LEN - HDR_LEN
SHORT_PAYLOAD = 9  # payload bytes the short code covers

# header flags
ACK, NAK, ACK_REQ, MC = 0x01, 0x02, 0x04, 0x08
ECHO_REQ, ECHO_REP, SUBCTL, SHORT_MAC = 0x10, 0x20, 0x40, 0x80

CLASS_CONTROL, CLASS_MPPP, CLASS_PPPP, CLASS_MPMP, CLASS_GENERAL = 1, 2, 3, 4, 5
KIND_CMD, KIND_EVT, KIND_REQ, KIND_REP = 1, 2, 3, 4

SUBCTL_STUN = 1
STUN_SRC_ADDR, STUN_DST_ADDR = 1, 2  # address elements: type, 8, 0, family, port(2), IPv4(4)
STUN_ADDR_LEN = 10

NO_ACK_SEQ = 0xFFFF

Header = namedtuple("Header", "version sndr type flags length seq ack checksum mac")


def parse_header(d):
    return Header(*struct.unpack_from(">BBBBHHHHH", d, 0))


def cls_of(msg_type):
    return msg_type >> 4


def kind_of(msg_type):
    return msg_type & 0x0F


def is_main_board(sndr):
    """Group 2, id 1; bit 7 is a flag receivers ignore."""
    return (sndr >> 4) & 0x7 == 2 and sndr & 0x0F == 1


class LinkKey(namedtuple("LinkKey", "ma mb mc md short_ctl class3 class4")):
    """The four masks of the code and the three pseudo sender addresses
    (4-byte network-order strings) that every board of a system shares."""


DEFAULT_KEY = LinkKey(0x0801, 0x4021, 0x7FDF, 0xFBFF,
                      bytes([240, 0, 0, 1]), bytes([240, 0, 0, 3]), bytes([240, 0, 0, 4]))


# ---- checksum ----

def checksum(d):
    """One's-complement sum of the covered words but 5 and 6 (checksum and
    code); an odd last byte counts as a plain value 0-255."""
    n = ((d[4] << 8) | d[5]) + HDR_LEN
    words = struct.unpack_from(">%dH" % (n // 2), d, 0)
    total = sum(words) - words[5] - words[6]
    if n & 1:
        total += d[n - 1]
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


# ---- authentication code ----

def mul1(a, b):
    """a*b modulo 65535 with end-around carry (a residue, not always the
    least one: 65535 stands for 0 too)."""
    p = a * b
    s = (p >> 16) + (p & 0xFFFF)
    if s > 0xFFFF:
        s += 1
    return s & 0xFFFF


def mul2(a, b):
    """a*b modulo 65534: 65536 counts as 2, so the upper half counts twice
    and every carry out of 16 bits brings 2 back."""
    p = a * b
    u, lo = p >> 16, p & 0xFFFF
    u2 = (2 * u) & 0xFFFF
    if u & 0x8000:
        u2 = (u2 + 2) & 0xFFFF
    s = u2 + lo
    if s > 0xFFFF:
        s += 2
    return s & 0xFFFF


def byt(x, y):
    """Replaces the bytes 0x00 and 0xFF of x, y; (U, L, PAT)."""
    b = [x >> 8, x & 0xFF, y >> 8, y & 0xFF]
    p = 0
    for i in range(4):
        p <<= 1
        if b[i] == 0:
            p += 1
            b[i] = p
        elif b[i] == 0xFF:
            p += 1
            b[i] = 0xFF - p
    return (b[0] << 8) | b[1], (b[2] << 8) | b[3], p


def prelude(j, k):
    """(X, Y, V, W, S, T) from the key words."""
    j1, k1, p = byt(j, k)
    q = ((p + 1) * (p + 1)) & 0xFFFF
    j12, j22 = mul1(j1, j1), mul2(j1, j1)
    j14, j24 = mul1(j12, j12), mul2(j22, j22)
    j16, j26 = mul1(j12, j14), mul2(j22, j24)
    j18, j28 = mul1(j12, j16), mul2(j22, j26)
    k12, k22 = mul1(k1, k1), mul2(k1, k1)
    k14, k24 = mul1(k12, k12), mul2(k22, k22)
    k15, k25 = mul1(k1, k14), mul2(k1, k24)
    k17, k27 = mul1(k12, k15), mul2(k22, k25)
    k19, k29 = mul1(k12, k17), mul2(k22, k27)
    h4, h5 = j14 ^ j24, mul2(k15 ^ k25, q)
    h6, h7 = j16 ^ j26, k17 ^ k27
    h8, h9 = j18 ^ j28, k19 ^ k29
    x, y, _ = byt(h4, h5)
    v, w, _ = byt(h6, h7)
    s, t, _ = byt(h8, h9)
    return x, y, v, w, s, t


def key_words(d, addr):
    """J and K from the header as it stands and the address's octets."""
    a0, a1, a2, a3 = addr
    length = (d[4] << 8) | d[5]
    seq = (d[6] << 8) | d[7]
    ack = (d[8] << 8) | d[9]
    cs = (d[10] << 8) | d[11]
    j = ((d[0] | d[2] | ((a0 ^ a3) << 8)) ^ cs ^ (length & seq)) & 0xFFFF
    k = ((d[1] | d[3] | ((a1 ^ a2) << 8)) ^ cs ^ (length & ack)) & 0xFFFF
    return j, k


def mac(d, addr, full, key):
    """The code of datagram d keyed with addr (4 bytes); full=False covers
    the header and at most 9 payload bytes."""
    length = (d[4] << 8) | d[5]
    n = (length if full else min(length, SHORT_PAYLOAD)) + HDR_LEN
    x, y, v, w, s, t = prelude(*key_words(d, addr))
    ma, mb, mc, md = key.ma, key.mb, key.mc, key.md
    words = struct.unpack_from(">%dH" % (n // 2), d, 0)
    values = [d[n - 1]] if n & 1 else []
    values.extend(words[i] for i in range(n // 2 - 1, 6, -1))
    values.extend(words[i] for i in (5, 4, 3, 2, 1, 0))
    values.extend((s, t))  # the coda
    for m in values:
        v = ((v << 1) | (v >> 15)) & 0xFFFF
        e = v ^ w
        x ^= m
        y ^= m
        f = (((e + y) & 0xFFFF) | ma) & mc
        g = (((e + x) & 0xFFFF) | mb) & md
        x = mul1(x, f)
        y = mul2(y, g)
    return x ^ y


# ---- keying addresses ----

def find_element(elems, typ):
    """Offset of the first element of that type, or -1; the walk ends when
    fewer than 3 bytes remain."""
    i = 0
    while i < len(elems):
        if elems[i] == typ:
            return i
        if len(elems) - i < 3:
            break
        i += elems[i + 1] + 2
    return -1


def pseudo_address(msg_type, flags, key):
    """The pseudo address a packet of this type and flags is keyed with, or
    None when it takes the sender's address."""
    c = cls_of(msg_type)
    if c == CLASS_CONTROL and flags & (ACK | NAK) and flags & SHORT_MAC:
        return key.short_ctl
    if c == CLASS_PPPP:
        return key.class3
    if c == CLASS_MPMP:
        return key.class4
    return None


def stun_source_element(d):
    """The IPv4 address in a NAT-discovery message's source-address element,
    or None."""
    h = parse_header(d)
    if cls_of(h.type) != CLASS_GENERAL or not h.flags & SUBCTL or h.length < 2 or d[HDR_LEN] != SUBCTL_STUN:
        return None
    elems = d[HDR_LEN + 2:HDR_LEN + h.length]
    i = find_element(elems, STUN_SRC_ADDR)
    if i < 0 or i + STUN_ADDR_LEN > len(elems):
        return None
    return bytes(elems[i + 6:i + 10])


def receipt_address(d, src, key):
    """The address a receiver keys the code of d with: the pseudo address of
    its type, the source element of a NAT-discovery message, else the
    datagram's source."""
    h = parse_header(d)
    p = pseudo_address(h.type, h.flags, key)
    if p is not None:
        return p
    e = stun_source_element(d)
    return e if e is not None else src


def check(d, src, key):
    """None when the datagram is valid as received from src (4 bytes), else
    the first test it fails: "short", "length", "checksum", "mac"."""
    if len(d) < HDR_LEN:
        return "short"
    h = parse_header(d)
    if len(d) != h.length + HDR_LEN:
        return "length"
    if checksum(d) != h.checksum:
        return "checksum"
    if mac(d, receipt_address(d, src, key), not h.flags & SHORT_MAC, key) != h.mac:
        return "mac"
    return None


def build(version, sndr, msg_type, flags, seq, ack, payload, key, addr):
    """A sealed datagram: checksum, then the code keyed with addr (the
    sender's address as the receiver sees it) or the type's pseudo
    address."""
    if len(payload) > MAX_PAYLOAD:
        raise ValueError("payload of %d bytes" % len(payload))
    d = bytearray(struct.pack(">BBBBHHHHH", version, sndr, msg_type, flags, len(payload), seq, ack, 0, 0))
    d += payload
    struct.pack_into(">H", d, 10, checksum(d))
    p = pseudo_address(msg_type, flags, key)
    e = stun_source_element(d)
    keyed = p if p is not None else (e if e is not None else addr)
    struct.pack_into(">H", d, 12, mac(d, keyed, not flags & SHORT_MAC, key))
    return bytes(d)


def header_dict(d):
    h = parse_header(d)
    return {"ver": h.version, "sndr": h.sndr, "type": h.type, "flags": h.flags, "len": h.length,
            "seq": h.seq, "ack": h.ack, "cs": h.checksum, "mac": h.mac}


# ---- application messages ----

MARKER_IE = 0x7F  # the harness's element: a 4-byte marker of one message


def app_message(code, elements=b"", call_id=b"\0\0\0\0", slot=0):
    """Call id, slot, 2, code, element length, elements."""
    return bytes(call_id) + bytes([slot & 0xFF, 2, code & 0xFF]) + struct.pack(">H", len(elements)) + bytes(elements)


def app_elements(payload):
    """(code, [(id, value)]) of an application message, or None.  Ids with
    bit 7 set are single bytes; the walk stays inside the payload."""
    if len(payload) < 9 or payload[5] != 2:
        return None
    n = min(struct.unpack_from(">H", payload, 7)[0], len(payload) - 9)
    e = payload[9:9 + n]
    out, i = [], 0
    while i < len(e):
        if e[i] & 0x80:
            out.append((e[i], b""))
            i += 1
            continue
        if i + 2 > len(e) or i + 2 + e[i + 1] > len(e):
            break
        out.append((e[i], bytes(e[i + 2:i + 2 + e[i + 1]])))
        i += 2 + e[i + 1]
    return payload[6], out


def marker_of(payload):
    parsed = app_elements(payload)
    if parsed:
        for ie, value in parsed[1]:
            if ie == MARKER_IE and len(value) == 4:
                return struct.unpack(">I", value)[0]
    return None
