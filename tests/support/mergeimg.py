#!/usr/bin/python3
"""An image and pack tool of its own, written from the format tables alone
(nothing of the firmware's code): it builds the merged images and file
packs the installer takes, and reads the images mkmerge writes.

    mergeimg.py image DESC.json OUT      build an image
    mergeimg.py pack DESC.json OUT       build a web-page or voice-prompt pack
    mergeimg.py list IMAGE               print an image's header and entries as JSON
    mergeimg.py unpack PACK              print a pack's count and records as JSON
    mergeimg.py sigmsg IMAGE OUT         the message its signature entry covers (when the
                                         last entry is one), else one appended now would
    mergeimg.py sigbytes IMAGE OUT       the bytes of its last entry (its signature)
    mergeimg.py append-sig IMAGE SIG     append a signature entry, redo count, length, CRC
    mergeimg.py recrc IMAGE              redo length and CRC after an edit

Image description: {"revision": 0, "magic": "QeltoROM", "count": N (else the
entries'), "length": L, "crc": C (else computed), "trailing_hex": bytes
after the entries inside the length, "after_hex": bytes after the length,
"entries": [{"type": 6, "compress": 0, "version": "0001", "name": "x" or
"name_hex": "...", "dev": [bmaj, bmin, cmaj, cmin], "magic": "ZKPU",
"data": text | "data_hex": hex | "file": path | "gzip_file": path (one
gzip stream as it is, compress 1), "size": uncompressed length of a gzip
entry (else the stream's), "length": stored length field}]}.

Pack description: {"kind": "html" | "prompt", "count": N, "trailer": true,
"files": [{"name": ..., "data": ... | "data_hex": ... | "file": ...,
"length": data length field, "header": record header length}]}.

All integers big-endian; the CRC is the standard CRC-32 of IEEE 802.3
(zlib.crc32) of everything after the 32-byte header.
"""
import gzip
import hashlib
import json
import struct
import sys
import zlib

HEADER = 32
ENTRY = 36
SIG_TYPE = 12
SIG_PREFIX = b"TGIMG-SIG1\0"
MARKERS = {"html": (b"zHtmlEnd.dat", b"QZ71R ____"), "prompt": (b"prompt.ver", b"QZ72T ____")}


def data_of(desc):
    if "data_hex" in desc:
        return bytes.fromhex(desc["data_hex"])
    if "file" in desc:
        with open(desc["file"], "rb") as f:
            return f.read()
    if "gzip_file" in desc:
        with open(desc["gzip_file"], "rb") as f:
            return f.read()
    return desc.get("data", "").encode()


def name_field(e, size):
    if "name_hex" in e:
        field = bytearray(bytes.fromhex(e["name_hex"]))
    else:
        field = bytearray(e.get("name", "").encode())
    field = field[:20] + bytes(20 - min(len(field), 20))
    if "dev" in e:
        field[16:20] = bytes(e["dev"])
    if size is not None:
        field[16:20] = struct.pack(">I", size)
    return bytes(field)


def entry_bytes(e):
    data = data_of(e)
    compress = e.get("compress", 1 if "gzip_file" in e else 0)
    size = None
    if compress == 1:
        size = e["size"] if "size" in e else len(gzip.decompress(data))
    version = e.get("version", "").encode()[:4]
    head = (e.get("magic", "ZKPU").encode()[:4] + struct.pack(">HH", e["type"], compress) +
            version + bytes(4 - len(version)) + name_field(e, size) +
            struct.pack(">I", e.get("length", len(data))))
    assert len(head) == ENTRY
    return head + data


def header_bytes(revision, count, length, crc, magic=b"QeltoROM"):
    return (magic[:8] + bytes(8 - len(magic[:8])) + bytes(2) + bytes([revision]) + bytes(5) +
            struct.pack(">H", count) + bytes(6) + struct.pack(">II", length, crc))


def build_image(desc, out):
    body = b"".join(entry_bytes(e) for e in desc.get("entries", []))
    body += bytes.fromhex(desc.get("trailing_hex", ""))
    count = desc.get("count", len(desc.get("entries", [])))
    length = desc.get("length", len(body))
    crc = desc.get("crc", zlib.crc32(body) & 0xFFFFFFFF)
    head = header_bytes(desc.get("revision", 0), count, length, crc, desc.get("magic", "QeltoROM").encode())
    with open(out, "wb") as f:
        f.write(head + body + bytes.fromhex(desc.get("after_hex", "")))


def build_pack(desc, out):
    files = desc.get("files", [])
    marker, filler = MARKERS[desc.get("kind", "html")]
    b = struct.pack(">H", desc.get("count", len(files)))
    for fs in files:
        name = fs["name_hex"] if "name_hex" in fs else fs["name"]
        name = bytes.fromhex(name) if "name_hex" in fs else name.encode()
        data = data_of(fs)
        b += struct.pack(">HI", fs.get("header", len(name) + 4), fs.get("length", len(data))) + name + data
    if desc.get("trailer", False):
        b += struct.pack(">H", len(marker) + 4) + bytes([100, 0, 0, 0]) + marker + filler + bytes(100 - len(filler))
    with open(out, "wb") as f:
        f.write(b)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def parse(img):
    revision = img[10]
    count, = struct.unpack(">H", img[16:18])
    length, crc = struct.unpack(">II", img[24:32])
    entries, off = [], HEADER
    for _ in range(count):
        h = img[off:off + ENTRY]
        if len(h) < ENTRY:
            break
        etype, comp = struct.unpack(">HH", h[4:8])
        stored, = struct.unpack(">I", h[32:36])
        field = h[12:32]
        name = field[:16 if comp == 1 else 20].split(b"\0")[0]
        e = {"offset": off, "magic": h[0:4].decode("latin-1"), "type": etype, "compress": comp,
             "version": h[8:12].decode("latin-1"), "name": name.decode("latin-1"), "length": stored,
             "dev": list(field[16:20]), "data_crc": zlib.crc32(img[off + ENTRY:off + ENTRY + stored]) & 0xFFFFFFFF}
        if comp == 1:
            e["size"], = struct.unpack(">I", field[16:20])
        entries.append(e)
        off += ENTRY + stored
    body = img[HEADER:]
    return {"magic": img[0:8].decode("latin-1"), "revision": revision, "count": count, "length": length,
            "crc": crc, "crc_ok": zlib.crc32(body) & 0xFFFFFFFF == crc and len(body) == length,
            "entries": entries}


def parse_pack(pack):
    count, = struct.unpack(">H", pack[0:2])
    records, off = [], 2
    while off < len(pack):
        if off + 6 > len(pack):
            raise ValueError("record header cut at %d" % off)
        hlen, dlen = struct.unpack(">HI", pack[off:off + 6])
        name = pack[off + 6:off + 2 + hlen]
        marker = name in (m for m, _ in MARKERS.values())
        if marker:  # its length field reads 100 the other way round; the pack ends with it
            dlen = len(pack) - (off + 2 + hlen)
        data = pack[off + 2 + hlen:off + 2 + hlen + dlen]
        if hlen < 5 or len(name) != hlen - 4 or len(data) != dlen:
            raise ValueError("record cut at %d" % off)
        records.append({"name": name.decode("latin-1"), "marker": marker, "data_hex": data.hex()})
        off += 2 + hlen + dlen
    return {"count": count, "records": records}


def sig_message(img, until):
    return SIG_PREFIX + hashlib.sha256(img[0:16] + img[HEADER:until]).digest()


def redo(img):
    body = img[HEADER:]
    return img[:24] + struct.pack(">II", len(body), zlib.crc32(body) & 0xFFFFFFFF) + body


def main(argv):
    cmd = argv[1]
    if cmd == "image":
        with open(argv[2]) as f:
            build_image(json.load(f), argv[3])
    elif cmd == "pack":
        with open(argv[2]) as f:
            build_pack(json.load(f), argv[3])
    elif cmd == "list":
        print(json.dumps(parse(read(argv[2]))))
    elif cmd == "unpack":
        print(json.dumps(parse_pack(read(argv[2]))))
    elif cmd == "sigmsg":
        img = read(argv[2])
        entries = parse(img)["entries"]
        until = entries[-1]["offset"] if entries and entries[-1]["type"] == SIG_TYPE else len(img)
        with open(argv[3], "wb") as f:
            f.write(sig_message(img, until))
    elif cmd == "sigbytes":
        img = read(argv[2])
        last = parse(img)["entries"][-1]
        with open(argv[3], "wb") as f:
            f.write(img[last["offset"] + ENTRY:last["offset"] + ENTRY + last["length"]])
    elif cmd == "append-sig":
        img = bytearray(read(argv[2]))
        sig = read(argv[3])
        count, = struct.unpack(">H", img[16:18])
        img[16:18] = struct.pack(">H", count + 1)
        img += (b"ZKPU" + struct.pack(">HH", SIG_TYPE, 0) + bytes(4) + b"signature".ljust(20, b"\0") +
                struct.pack(">I", len(sig)) + sig)
        with open(argv[2], "wb") as f:
            f.write(redo(bytes(img)))
    elif cmd == "recrc":
        img = read(argv[2])
        with open(argv[2], "wb") as f:
            f.write(redo(img))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
