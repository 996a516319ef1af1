"""The link key file: one NAME=VALUE a line, '#' starts a comment line.

    MA=0x0801  MB=...  MC=...  MD=...      four 16-bit masks, hex (0x...) or decimal
    ADDR_SHORT_CTL=a.b.c.d                 pseudo address of short-code ACK/NAK packets
    ADDR_CLASS3=a.b.c.d  ADDR_CLASS4=...   pseudo addresses of class-3 and class-4 packets

All seven are required, none twice, no other name.  The file must be a
regular file that only its owner may read or write (not through a symlink),
under 4096 bytes, and the key must not be degenerate: distinct pseudo
addresses, MA AND MC and MB AND MD not zero, MC and MD not all ones.
A refusal names the reason, never a value."""

import os
import socket
import stat

from rivav import LinkKey

MASKS = ("MA", "MB", "MC", "MD")
ADDRS = ("ADDR_SHORT_CTL", "ADDR_CLASS3", "ADDR_CLASS4")
MAX_SIZE = 4096


class KeyRefused(Exception):
    pass


def _mask(text):
    if not text or len(text) > 16:
        raise ValueError
    hexa = len(text) > 2 and text[0] == "0" and text[1] in "xX"
    digits = text[2:] if hexa else text
    if not digits or not all(c in "0123456789abcdefABCDEF" for c in digits):
        raise ValueError
    n = int(digits, 16 if hexa else 10)
    if n > 0xFFFF:
        raise ValueError
    return n


def _addr(text):
    if not text or len(text) > 15:
        raise ValueError
    try:
        return socket.inet_pton(socket.AF_INET, text)
    except OSError:
        raise ValueError from None


def parse(text):
    values = {}
    for raw in text.split("\n"):
        line = raw.strip(" \t\r")
        if not line or line.startswith("#"):
            continue
        if "=" not in line:
            raise KeyRefused("a line without '='")
        name, value = (p.strip(" \t") for p in line.split("=", 1))
        if name not in MASKS + ADDRS:
            raise KeyRefused("an unknown setting")
        if name in values:
            raise KeyRefused("a repeated setting")
        try:
            values[name] = _mask(value) if name in MASKS else _addr(value)
        except ValueError:
            raise KeyRefused("a mask that is no 16-bit number" if name in MASKS
                             else "a pseudo address that is no IPv4 address") from None
    if len(values) != len(MASKS + ADDRS):
        raise KeyRefused("a missing setting")
    key = LinkKey(*(values[n] for n in MASKS), *(values[n] for n in ADDRS))
    if degenerate(key):
        raise KeyRefused("degenerate key (pseudo addresses not distinct, or a mask rule broken)")
    return key


def degenerate(key):
    return (len({key.short_ctl, key.class3, key.class4}) != 3
            or key.ma & key.mc == 0 or key.mb & key.md == 0
            or key.mc == 0xFFFF or key.md == 0xFFFF)


def load(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise KeyRefused("cannot be opened (%s)" % os.strerror(e.errno)) from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise KeyRefused("not a regular file")
        if st.st_mode & 0o077:
            raise KeyRefused("its mode is not 0600")
        if st.st_size >= MAX_SIZE:
            raise KeyRefused("too long")
        data = b""
        while len(data) < MAX_SIZE:
            chunk = os.read(fd, MAX_SIZE - len(data))
            if not chunk:
                break
            data += chunk
        if len(data) >= MAX_SIZE:
            raise KeyRefused("too long")
    finally:
        os.close(fd)
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise KeyRefused("not text") from None
    return parse(text)
