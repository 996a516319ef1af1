#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets (valid inputs of each parser,
laid out as the target reads its input).  Run from anywhere; the seeds are
checked in, so the build never needs this."""
import gzip
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- configuration store: flags, file 2's sequence number, cut, image ----
def config_image(seq, records):
    body = bytearray(struct.pack("<HH", 0, seq))
    for k, v in records:
        k, v = k.encode() + b"\0", v.encode() + b"\0"
        body += bytes([len(k), len(v), 0, 0]) + k + v
    body += b"\0\0\0\0"
    return bytes(body)  # the target pads with 0xFF and seals the CRC


recs = [("ip.addr", "10.1.2.3"), ("ip.mask", "255.255.255.0"), ("trunk.mode", "E1"),
        ("isdn.side", "network")]
put("fuzz_config_store", "two_valid_commit", bytes([0x17]) + struct.pack("<H", 6) + bytes([1]) +
    config_image(5, recs))
put("fuzz_config_store", "fill_commit", bytes([0x37]) + struct.pack("<H", 6) + bytes([3]) +
    config_image(5, recs))
put("fuzz_config_store", "seq_wrap", bytes([0x07]) + struct.pack("<H", 4) + bytes([0]) +
    config_image(65278, recs))
put("fuzz_config_store", "short_file", bytes([0x0D]) + struct.pack("<H", 9) + bytes([2]) +
    config_image(7, recs[:2]))
put("fuzz_config_store", "unsealed", bytes([0x03]) + struct.pack("<H", 5) + bytes([0]) +
    config_image(5, recs))

# ---- boot environment: flags, then the sector's texts ----
def env_texts(pairs):
    return b"".join(n + b"=" + v + b"\0" for n, v in pairs) + b"\0"


boot_defaults = [(b"bootcmd", b"bootdsp i"), (b"bootdelay", b"3"), (b"baudrate", b"115200"),
                 (b"ethaddr", b"02:10:10:10:00:64"), (b"ipaddr", b"10.10.10.100"),
                 (b"netmask", b"255.255.255.0"), (b"gatewayip", b"10.10.10.1"), (b"serverip", b"10.10.10.10")]
put("fuzz_bootenv", "defaults", bytes([0x01]) + env_texts(boot_defaults))
put("fuzz_bootenv", "long_values_set", bytes([0x03]) + env_texts([(b"ipaddr", b"9" * 200), (b"n" * 300, b"v" * 300),
                                                                  (b"ipaddr", b"second")]))
put("fuzz_bootenv", "unterminated", bytes([0x01]) + b"ipaddr=10.0.0.1\0netmask=" + b"x" * 600)
put("fuzz_bootenv", "unsealed_set", bytes([0x02]) + env_texts(boot_defaults[:3]))


# ---- fault log: flags, buffer size, kept, address, map offset, log+map ----
log = (b"boot noise before the first record\n"
       b"=== Fault Time : 2026-12-01 10:00:00\n"
       b"PC is at 00008124\n"
       b"LR is at 00008100\n"
       b"SP-dump Start:\n"
       b"00 11 22 33 44 55 66 77\n"
       b"SP-dump End:\n"
       b"=== Fault Time : 2026-12-02 11:00:00\n"
       b"PC is at 0000a010\r\n"
       b"\rSP-dump Start:\n"
       b"88 99 aa bb\n"
       b"=== Fault Time : 2026-12-03 12:00:00\n"
       b"PC is at 00009000\n")
amap = (b"00008000 T _start\n"
        b"00008100 T main\n"
        b"0000a000 T gw_task\n"
        b"0000b000 A _end\n")
for name, flags, size, keep, addr in (("records_dump", 0x07, 0x40, 1, 0x8124),
                                      ("records_nodump", 0x04, 0xFF, 2, 0xa010),
                                      ("trim", 0x03, 0x08, 0, 0x9000)):
    put("fuzz_faultlog", name, bytes([flags, size, keep]) + struct.pack("<IH", addr, len(log)) + log + amap)

# ---- /proc/net/route ----
route = (b"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
         b"eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         b"eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         b"wan0\t000010AC\t00000000\t0001\t0\t0\t100\t0000F0FF\t1500\t0\t0\n"
         b"eth1\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n")
put("fuzz_proc_route", "table", route)

# ---- ARP and ICMP replies: flags, asked IP, device IP, device MAC, peer MAC, seq, frame ----
dev_mac = bytes.fromhex("020000000001")
peer_mac = bytes.fromhex("020000000002")
dev_ip = bytes([192, 168, 2, 10])
peer_ip = bytes([192, 168, 2, 1])
arp = (dev_mac + peer_mac + b"\x08\x06" + b"\x00\x01\x08\x00\x06\x04\x00\x02" + peer_mac + peer_ip +
       dev_mac + dev_ip).ljust(60, b"\0")
put("fuzz_netraw_reply", "arp_reply", bytes([0x01]) + peer_ip + dev_ip + dev_mac + peer_mac +
    struct.pack("<H", 1) + arp)
put("fuzz_netraw_reply", "arp_reply_noproxy", bytes([0x01 | (4 << 1)]) + peer_ip + dev_ip + dev_mac +
    peer_mac + struct.pack("<H", 1) + arp)


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


payload = b"abcdefghijklmnopqrstuvwabcdefghi"
icmp = bytearray(struct.pack("!BBHHH", 0, 0, 0, 0xF55A, 7) + payload)
icmp[2:4] = struct.pack("!H", csum(bytes(icmp)))
ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 7, 0, 64, 1, 0, peer_ip, dev_ip))
ip[10:12] = struct.pack("!H", csum(bytes(ip)))
frame = dev_mac + peer_mac + b"\x08\x00" + bytes(ip) + bytes(icmp)
put("fuzz_netraw_reply", "icmp_echo_reply", bytes([0x00]) + peer_ip + dev_ip + dev_mac + peer_mac +
    struct.pack("<H", 7) + frame)


# ---- DSP frames: count, kind, channel, then 1508-byte command buffers ----
def dspe(index, length, cls, typ, fcode, params):
    b = struct.pack("<BBBBHH", index, length, cls, typ, fcode, len(params))
    b += b"".join(struct.pack("<H", p) for p in params)
    return b.ljust(1508, b"\0")


put("fuzz_vcore_msg", "two_cmds", bytes([2, 1]) + struct.pack("<H", 3) +
    dspe(5, 10, 2, 2, 0x8000, [1, 2]) + dspe(0, 9, 2, 3, 0x9403, [0x4142, 0x43]))
put("fuzz_vcore_msg", "event", bytes([1, 1]) + struct.pack("<H", 0xFFFF) + dspe(1, 8, 6, 3, 0x0013, [7]))
put("fuzz_vcore_msg", "boot", bytes([1, 1]) + struct.pack("<H", 0xFFFF) + dspe(0, 0, 4, 1, 27, [1, 2, 3, 4]))
put("fuzz_vcore_msg", "srtp_key", bytes([1, 1]) + struct.pack("<H", 2) +
    dspe(2, 14, 2, 2, 0x8201, [0x1111, 0x2222, 0x3333, 0x4444]))


# ---- DSP link records: address, then per command a u16 count and its bytes ----
def link_record(kind, channel, cmds, src=bytes([0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E])):
    addr = struct.pack("<H", 27) + bytes([0x88, 0x9B]) + struct.pack("<I", 3) + bytes(6) + src + \
        struct.pack("<HH", kind, channel)
    return addr + b"".join(struct.pack("<H", len(c)) + c for c in cmds)


def sock_cmd(index, length, cls, typ, fcode, params):
    b = struct.pack("<BBBBHH", index, length, cls, typ, fcode, len(params))
    return b + b"".join(struct.pack("<H", p) for p in params)


put("fuzz_teth_rcv", "config_answer", link_record(1, 0xFFFF, [sock_cmd(1, 12, 6, 2, 0x0010, [0, 0, 3])]))
put("fuzz_teth_rcv", "two_answers", link_record(1, 2, [sock_cmd(3, 10, 2, 2, 0x8001, [0, 0, 0]),
                                                        sock_cmd(0, 10, 2, 2, 0x8090, [0, 5, 0])]))
put("fuzz_teth_rcv", "indication_kind2", link_record(2, 0, [sock_cmd(0, 16, 2, 3, 0x800D, [0, 0x20, 1, 2, 3])]))
put("fuzz_teth_rcv", "boot_answer", link_record(1, 0, [sock_cmd(1, 0, 4, 20, 0, [0x1400, 0])]))


# ---- host-form messages for the receive callback: selector, raw id, raw channel, fifo ----
def host_cmd(index, cls, typ, fcode, params, length=None):
    body = struct.pack("<H", fcode) + b"".join(struct.pack("<H", p) for p in params)
    n = length if length is not None else 6 + 2 * len(params)
    b = bytes([n, index, typ, cls]) + body
    return b.ljust((len(b) + 3) & ~3, b"\0")


def rcv(sel, fifo, raw_id=0, raw_chnl=0):
    return bytes([sel]) + struct.pack("<HH", raw_id, raw_chnl) + fifo


put("fuzz_vcore_rcv", "supervisor_answer", rcv(0, host_cmd(1, 6, 2, 0x0100, [0, 0])))
put("fuzz_vcore_rcv", "multi_answer", rcv(1, host_cmd(1, 2, 2, 0x8000, [0, 0]) + host_cmd(0, 5, 16, 0, [0, 7]) +
                                            bytes(4)))
put("fuzz_vcore_rcv", "cng_switch_over", rcv(3, host_cmd(0, 2, 3, 0x800D, [0, 0x20, 1, 2, 3]), raw_chnl=1))
put("fuzz_vcore_rcv", "remote_detect", rcv(3, host_cmd(0, 2, 3, 0x805C, [0, 0x2403, 9]), raw_chnl=1))
put("fuzz_vcore_rcv", "recorded_chunk", rcv(2, host_cmd(0, 2, 3, 0x9402, [0, 0, 0, 0, 0, 0, 12, 1, 2, 3])))
put("fuzz_vcore_rcv", "last_chunk", rcv(2, host_cmd(0, 2, 3, 0x9403, [0, 0x4142], length=9)))
put("fuzz_vcore_rcv", "caller_id", rcv(1, host_cmd(0, 2, 3, 0x80AD, [0, 1, 0x4142, 0x4344], length=13)))
put("fuzz_vcore_rcv", "fcode0_device", rcv(0, host_cmd(0, 6, 3, 0, [1, 2, 3, 0xFFFE, 5, 6, 7, 8, 9, 10, 11])))
put("fuzz_vcore_rcv", "link_up", rcv(0, host_cmd(0, 6, 3, 0x9333, [0, 1])))
put("fuzz_vcore_rcv", "undefined_long", rcv(1, host_cmd(0, 2, 3, 0x1234, list(range(124))) +
                                              host_cmd(0, 2, 3, 0x1235, list(range(124))) + bytes(4)))
put("fuzz_vcore_rcv", "boot_answer", rcv(4 | 3, bytes([0, 0, 4, 20, 0, 0, 0, 0x14, 0, 0]), raw_id=2, raw_chnl=0))
put("fuzz_vcore_rcv", "error_frame", rcv(4, host_cmd(1, 6, 2, 0x0100, [0, 0]), raw_id=1))


# ---- DSP answers to the machines: selector (request, boot form, supervisor), fifo ----
def boot_ans(fn, status, words=()):
    return bytes([1, 0, 4, 20, 0, 0]) + struct.pack("<HH", fn, status) + b"".join(struct.pack("<H", w) for w in words)


put("fuzz_vcore_machines", "new_channel", bytes([0]) + host_cmd(2, 6, 2, 0x0010, [0, 0, 5]))
put("fuzz_vcore_machines", "options_answers", bytes([1]) + host_cmd(1, 2, 2, 0x8001, [0, 0]) +
    host_cmd(0, 2, 2, 0x8000, [0, 0]) + host_cmd(0, 2, 2, 0x8090, [0, 5]) + bytes(4))
put("fuzz_vcore_machines", "pass_through_answer", bytes([2]) + host_cmd(1, 2, 2, 0x8090, [0, 0]))
put("fuzz_vcore_machines", "memory_chunk", bytes([3 | 8]) + boot_ans(4, 0, [0x1122, 0x3344, 0x5566]))
put("fuzz_vcore_machines", "loader_answer", bytes([4 | 8]) + boot_ans(12, 0))
put("fuzz_vcore_machines", "supervisor_ready", bytes([4 | 16]) + host_cmd(0, 3, 0xD4, 0, [0, 0xFFFF]))
put("fuzz_vcore_machines", "mac_assigned", bytes([5 | 8]) + boot_ans(27, 0))
put("fuzz_vcore_machines", "word_read", bytes([5 | 8]) + boot_ans(10, 0, [16]))
put("fuzz_vcore_conf", "conference_created", bytes([0]) + host_cmd(1, 6, 2, 0x9310, [0, 0, 3]))
put("fuzz_vcore_conf", "dts_answer", bytes([0]) + host_cmd(2, 6, 2, 0x9316, [0, 0]))
put("fuzz_vcore_conf", "participant_created", bytes([0]) + host_cmd(3, 6, 2, 0x9312, [0, 0, 7]))
put("fuzz_vcore_conf", "participant_beyond_slots", bytes([0]) + host_cmd(3, 6, 2, 0x9312, [0, 0, 200]))
put("fuzz_vcore_conf", "participant_options", bytes([1]) + host_cmd(1, 2, 2, 0x8001, [0, 0]))
put("fuzz_vcore_conf", "participant_stream", bytes([1]) + host_cmd(2, 2, 2, 0x8000, [0, 0]))
put("fuzz_vcore_conf", "participant_destroyed", bytes([0]) + host_cmd(4, 6, 2, 0x9313, [0, 0, 9]))
put("fuzz_vcore_conf", "conference_destroyed", bytes([0]) + host_cmd(5, 6, 2, 0x9311, [0, 0]))
put("fuzz_vcore_conf", "short_answer", bytes([0]) + host_cmd(1, 6, 2, 0x9312, [0], length=8))


# ---- a running recording: kind, Length, fifo size, length word, bytes from 6 ----
def piece(kind, length, fifo_size, word, fcode=None):
    head = bytes([kind]) + (struct.pack("<H", fcode) if fcode is not None else b"")
    return head + bytes([length, fifo_size]) + struct.pack("<H", word) + bytes(14) + bytes(range(max(0, fifo_size - 20)))


put("fuzz_vcore_speech", "one_frame", piece(5, 12 + 40, 52, 32))
put("fuzz_vcore_speech", "two_chunks", piece(4, 252, 252, 300) + piece(5, 8 + 68, 76, 0))
put("fuzz_vcore_speech", "short_and_odd", piece(5, 16, 16, 8) + piece(6, 17, 12, 900, 0x9999) +
    piece(5, 255, 40, 65535))
put("fuzz_vcore_speech", "mode_answer_ends", piece(5, 30, 30, 10) + piece(3, 10, 12, 0))


# ---- controller link: flags, source IP, datagram (also read as a queue message) ----
def pkt(sndr, mtype, flags, payload, seq=1, ack=0xFFFF):
    return struct.pack("!BBBBHHHHH", 18, sndr, mtype, flags, len(payload), seq, ack, 0, 0) + payload


src = bytes([10, 0, 0, 1])
put("fuzz_ctrllink_pkt", "control_cmd", bytes([0x03]) + src + pkt(0x26, 0x11, 0x04, b"\x00\x01\x02\x03"))
put("fuzz_ctrllink_pkt", "pppp_short_mac", bytes([0x03]) + src + pkt(0x26, 0x31, 0x80, b"0123456789abcdef"))
stun = bytes([1, 0]) + bytes([1, 8, 0, 1]) + struct.pack("!H", 6254) + bytes([192, 0, 2, 7]) + \
       bytes([2, 8, 0, 1]) + struct.pack("!H", 6254) + bytes([10, 0, 0, 1])
put("fuzz_ctrllink_pkt", "stun_subctl", bytes([0x03]) + src + pkt(0x26, 0x53, 0x40, stun))
# queue messages: sender, code, big-endian length, then the layout
t3 = struct.pack("<IHH", 14, 0, 3) + b"abc" + struct.pack("<HH", 0, 2) + b"\x00\x07"
put("fuzz_ctrllink_pkt", "msgq_type3_ack", bytes([0x00]) + src + bytes([4, 1]) + struct.pack("!H", len(t3)) + t3)
t4 = struct.pack("<IIHH", 1, 99, 0, 5) + b"hello"
put("fuzz_ctrllink_pkt", "msgq_type4", bytes([0x00]) + src + bytes([0, 5]) + struct.pack("!H", len(t4)) + t4)


# ---- controller link, receive side: flags, source IP and port, time step, datagram ----
def rx(flags, src_ip, datagram, port=5588, step=1):
    return bytes([flags]) + bytes(src_ip) + struct.pack("<HB", port, step) + datagram


hcum = [192, 0, 2, 2]
app = bytes([0, 0, 0, 0, 0, 2, 0x40, 0, 2, 7, 0])
put("fuzz_ctrllink_rx", "mppp_cmd", rx(0x03, hcum, pkt(0x21, 0x21, 0x04, app, seq=5)))
put("fuzz_ctrllink_rx", "mppp_cmd_checked", rx(0x0B, [192, 0, 2, 3], pkt(0x21, 0x21, 0x04, app, seq=6)))
inner = bytes([0, 0, 0, 0, 0, 2, 0x41, 0, 1, 9])
bundle = bytes([0, 0, 0, 0, 0, 2, 28]) + struct.pack("!H", 3 * len(inner)) + inner * 3
put("fuzz_ctrllink_rx", "bundle", rx(0x03, hcum, pkt(0x21, 0x21, 0x04, bundle, seq=7)))
callid = bytes([0, 0, 0, 0, 0, 2, 31]) + struct.pack("!H", 8) + bytes([1, 6, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E])
put("fuzz_ctrllink_rx", "callid_mc", rx(0x13, hcum, pkt(0x21, 0x21, 0x0C, callid, seq=8)))
put("fuzz_ctrllink_rx", "pppp_cmd", rx(0x03, [192, 0, 2, 3], pkt(0x26, 0x31, 0x84, app, seq=9)))
put("fuzz_ctrllink_rx", "ack", rx(0x03, hcum, pkt(0x21, 0x12, 0x01, b"", seq=10, ack=3)))
put("fuzz_ctrllink_rx", "echo_req", rx(0x03, hcum, pkt(0x21, 0x53, 0x10, b"ping", seq=11)))
put("fuzz_ctrllink_rx", "stun_bind", rx(0x07, hcum, pkt(0x21, 0x53, 0x44, stun, seq=12)))


# ---- sub-control services: flags, source, port, time, payload ----
def subctl(flags, src_ip, payload, port=5588, step=1):
    return bytes([flags]) + bytes(src_ip) + struct.pack(">HB", port, step) + payload


def stun_addr(typ, ip_bytes, port):
    return bytes([typ, 8, 0, 1]) + struct.pack(">H", port) + bytes(ip_bytes)


board = [192, 0, 2, 1]
bind_req = bytes([1, 1]) + stun_addr(1, hcum, 5588) + stun_addr(2, board, 5588) + bytes([66, 2, 0, 2])
bind_rep = bytes([1, 2]) + stun_addr(1, hcum, 5588) + stun_addr(2, board, 5588) + \
    stun_addr(129, [198, 51, 100, 7], 40001) + stun_addr(130, [0, 0, 0, 0], 6254)
bind_err = bytes([1, 3]) + stun_addr(1, hcum, 5588) + stun_addr(2, board, 5588) + bytes([132, 2, 0, 4])
put("fuzz_ctrllink_subctl", "bind_req", subctl(0x00, hcum, bind_req))
put("fuzz_ctrllink_subctl", "bind_rep_running", subctl(0x41, hcum, bind_rep))
put("fuzz_ctrllink_subctl", "bind_rep_port_test", subctl(0x43, hcum, bind_rep))
put("fuzz_ctrllink_subctl", "bind_err_running", subctl(0x41, hcum, bind_err))


def ptlv(typ, value):
    return bytes([typ, len(value)]) + value


def param(msg_type, session, to_ip, tail=b""):
    hdr = (ptlv(0x31, struct.pack(">H", session)) + ptlv(0x32, struct.pack(">H", 0x0526)) +
           ptlv(0x33, bytes([0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E])) + ptlv(0x34, bytes(to_ip)) +
           ptlv(0x35, struct.pack(">H", 0x0521)) + ptlv(0x36, bytes(6)) + ptlv(0x37, bytes(hcum)))
    return bytes([2, msg_type]) + hdr + tail


put("fuzz_ctrllink_subctl", "presence", subctl(0x00, hcum, param(17, 0, [0, 0, 0, 0], ptlv(17, b"\x01"))))
put("fuzz_ctrllink_subctl", "session_start", subctl(0x00, hcum, param(33, 7, board, ptlv(17, b"\x01"))))
put("fuzz_ctrllink_subctl", "value_set", subctl(0x10, hcum, param(65, 7, board, ptlv(65, b"\x01\x02"))))
put("fuzz_ctrllink_subctl", "reply_to_board", subctl(0x48, hcum, param(36, 7, board, ptlv(33, b"\x00"))))
put("fuzz_ctrllink_rx", "bad_checksum", rx(0x00, hcum, pkt(0x21, 0x21, 0x04, app, seq=13)))


# ---- E1 line records: each a u16 size and the record (type, slot, u16 length, payload) ----
def rec(typ, ts, payload):
    r = struct.pack("<BBH", typ, ts, len(payload)) + payload
    return struct.pack("<H", len(r)) + r


sabme = bytes([0x00, 0x01, 0x7F])
info = bytes([0x00, 0x01, 0x00, 0x00]) + bytes([0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3])
put("fuzz_framer_rx", "dch_frames", rec(6, 0, struct.pack("<BBH", 0, 0, 0)) + rec(1, 16, sabme) + rec(1, 16, info))
put("fuzz_framer_rx", "bad_crc_abort", rec(2, 16, sabme) + rec(3, 16, info[:5]) + rec(1, 16, sabme))
put("fuzz_framer_rx", "bch_frames", rec(4, 5, bytes(range(200))) + rec(5, 5, bytes(40)) + rec(4, 5, bytes(1500)))
put("fuzz_framer_rx", "alarms", rec(6, 0, struct.pack("<BBH", 0x01, 0, 0)) + rec(6, 0, struct.pack("<BBH", 0x02, 0, 0)) +
    rec(6, 0, struct.pack("<BBH", 0x10, 0, 3)) + rec(6, 0, struct.pack("<BBH", 0, 0, 0)) + rec(1, 16, sabme))
put("fuzz_framer_rx", "long_dch", rec(1, 16, bytes(range(256)) * 2))


# ---- link key file ----
put("fuzz_ctrllink_key", "valid", b"# link key\nMA = 0x1234\nMB=4660\nMC = 0x00FF\r\nMD = 0xF0F0\n"
    b"ADDR_SHORT_CTL = 10.255.0.1\nADDR_CLASS3 = 10.255.0.3\n\tADDR_CLASS4 = 10.255.0.4\n")
put("fuzz_ctrllink_key", "degenerate", b"MA=1\nMB=2\nMC=2\nMD=1\nADDR_SHORT_CTL=1.1.1.1\nADDR_CLASS3=1.1.1.1\n"
    b"ADDR_CLASS4=1.1.1.2\n")


# ---- relay commands: each a command number, a byte count and the record ----
def cmd(code, record):
    return bytes([code, len(record)]) + record


RELAY, OWN, FAR, GROUP = 0x10000001, 0xC000020A, 0xC6336407, 0xEF141332
mac = bytes([0, 0, 0, 0, 0, 1, 0])
table = struct.pack("<i", 2) + struct.pack("<IIHH", 0, RELAY, 50000, 50119) + struct.pack("<IIHH", 0, OWN, 8002, 8121)
head = lambda fd, ip, port, mode, ssrc=0: struct.pack("<iIIH2xB7sI", fd, mode, ip, port, 6, mac, ssrc)
node = lambda fd, ip2, port2: (struct.pack("<iIIH2xB7s", fd, 0, RELAY, 50000, 6, mac) +
                               struct.pack("<IH2xB7sBB2xII", ip2, port2, 6, mac, 0xB8, 0x80, 1, 0))
mc = struct.pack("<iIIH2xB7sIH2xB7s", 9, 0x0C, GROUP, 6254, 6, mac, OWN, 8002, 6, mac)
put("fuzz_relay_cmds", "trunkgw_start",
    cmd(0x00, table) + cmd(0x01, head(7, RELAY, 50000, 0x20)) + cmd(0x01, head(8, OWN, 8002, 0x21)) +
    cmd(0x05, node(7, OWN, 8002)) + cmd(0x05, node(8, FAR, 9000)) + cmd(0x07, struct.pack("<i20x", 8)) +
    cmd(0x08, struct.pack("<iI", 8, 0x22)) + cmd(0x15, struct.pack("<iI", 8, 42)) +
    cmd(0x0a, struct.pack("<I", 4)) + cmd(0x21, struct.pack("<IH2xi8x", OWN, 8002, 5)))
put("fuzz_relay_cmds", "multicast_and_release",
    cmd(0x00, table) + cmd(0x03, mc) + cmd(0x03, mc[:0] + struct.pack("<i", 10) + mc[4:]) +
    cmd(0x04, struct.pack("<iIIH10x", 9, 0x04, OWN, 8002)) + cmd(0x1a, struct.pack("<iII", 9, 0, 5)) +
    cmd(0xFF, b"") + cmd(0x00, table) + cmd(0x0c, bytes(16)))


# ---- proxy commands: the same layout, the number less 50 ----
def paddr(ip, port, mac_len=6):
    return struct.pack("<IH2xB7s", ip, port, mac_len, bytes([0, 0x11, 0x22, 0x33, 0x44, 0x55, 0]))


SVR, CLI = 0xC0000264, 0xC0000214
sipcli = lambda op, port, order=-1: (struct.pack("<I4xBB2xiH2x", op, 17, 0x11, order, 8) + paddr(SVR, 5060) +
                                     paddr(CLI, port))
tcpcli = lambda op: (struct.pack("<I4xBB2xiH2x", op, 17, 0x11, -1, 8) + paddr(SVR, 1720) + paddr(CLI, 1720) +
                     struct.pack("<6H", 11000, 11099, 12000, 12099, 1719, 1720))
put("fuzz_proxy_cmds", "servers_and_clients",
    cmd(0, struct.pack("<I", 0) + paddr(0xC0000201, 0)) +
    cmd(1, struct.pack("<IIB3x", 0, 1, 17) + paddr(SVR, 5060)) +
    cmd(1, struct.pack("<IIB3x", 0, 2, 17) + paddr(SVR, 1720)) +
    cmd(2, sipcli(0, 5060)) + cmd(2, sipcli(0, 5062, 3)) + cmd(2, sipcli(1, 5060)) + cmd(9, tcpcli(0)) +
    cmd(1, struct.pack("<IIB3x", 1, 0, 17) + paddr(SVR, 5060)) + cmd(0, struct.pack("<I", 1) + paddr(0, 0)))
put("fuzz_proxy_cmds", "media_cache_forward_allow",
    cmd(5, struct.pack("<I", 0) + paddr(0xC0000201, 40000) + paddr(0xC0000202, 0)) +
    cmd(6, struct.pack("<I", 0) + paddr(CLI, 7078) + struct.pack("<HH", 7000, 7009)) +
    cmd(8, struct.pack("<I", 0) + paddr(CLI, 0) + struct.pack("<I", 2)) +
    cmd(8, struct.pack("<I", 0) + paddr(CLI, 0) + struct.pack("<I", 0)) + cmd(7, struct.pack("<I", 0)) +
    cmd(10, struct.pack("<IB3xIHH6s2x", 0, 6, 0xC6336409, 500, 510, bytes(6))) +
    cmd(11, struct.pack("<IIII", 0, 15, 0xC0000200, 0xFFFFFF00)) + cmd(5, struct.pack("<I", 1) + bytes(32)))


# ---- IPv4 frames for eth0: each a u16 size and the frame after the link header ----
def csum(b):
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ip(src, dst, ident, frag, payload, proto=17):
    h = bytearray(struct.pack("!BBHHHBBHII", 0x45, 0, 20 + len(payload), ident, frag, 64, proto, 0, src, dst))
    h[10:12] = struct.pack("!H", csum(bytes(h)))
    return bytes(h) + payload


def frame(pkt, ticks=0):
    return struct.pack("<H", len(pkt)) + pkt + bytes([ticks])


udp = struct.pack("!HHHH", 4000, 5004, 8 + 2000, 0) + bytes(range(250)) * 8
put("fuzz_ip_rx", "whole", frame(ip(FAR, OWN, 1, 0, udp[:508])))
put("fuzz_ip_rx", "fragments_reversed",
    frame(ip(FAR, OWN, 2, 185, udp[1480:])) + frame(ip(FAR, OWN, 2, 0x2000, udp[:1480])))
put("fuzz_ip_rx", "overlap_and_expiry",
    frame(ip(FAR, OWN, 3, 0x2000, udp[:64])) + frame(ip(FAR, OWN, 3, 0x2007, udp[56:120])) +
    frame(ip(FAR, OWN, 4, 0x2000, udp[:64]), 255))

# ---- merged images: flags, then the image (the target may seal its CRC) ----
def entry(etype, name, data, compress=0, version=b"0001"):
    field = name.ljust(20, b"\0")[:20]
    return (b"ZKPU" + struct.pack(">HH", etype, compress) + version + field + struct.pack(">I", len(data)) + data)


def image(entries, revision=0):
    body = b"".join(entries)
    return (b"QeltoROM" + bytes(2) + bytes([revision]) + bytes(5) + struct.pack(">H", len(entries)) + bytes(6) +
            struct.pack(">II", len(body), zlib.crc32(body) & 0xFFFFFFFF) + body)


def pack(files, count=None):
    b = struct.pack(">H", len(files) if count is None else count)
    for name, data in files:
        b += struct.pack(">HI", len(name) + 4, len(data)) + name + data
    return b


pages = pack([(b"index.htm", b"<html>$$SYSUPTIME$$</html>"), (b"zHtmlEnd.dat", bytes(200))])
gz = gzip.compress(b"gzip entry data " * 64, mtime=0)
gz_name = b"g.conf".ljust(16, b"\0") + struct.pack(">I", 16 * 64)
put("fuzz_demerge", "files", bytes([0x00]) + image([entry(6, b"a.conf", b"alpha"), entry(7, b"b.dat", b"beta")]))
put("fuzz_demerge", "gzip_and_nodes", bytes([0x01]) + image([entry(6, gz_name, gz, 1),
                                                             entry(7, b"drv.ko".ljust(16, b"\0") + bytes([31, 2, 247, 5]),
                                                                   b"module")]))
put("fuzz_demerge", "app_pages_script", bytes([0x01]) + image([entry(5, b"trunkgw.rom", b"program" * 100),
                                                               entry(4, b"pages", pages), entry(9, b"s", b"exit 0\n"),
                                                               entry(11, b"tp", b"third")]))
put("fuzz_demerge", "flash", bytes([0x01]) + image([entry(8, b"kernel", bytes(range(256)) * 20),
                                                    entry(0, b"boot", bytes(300))], 1))
put("fuzz_demerge", "signed_revision", bytes([0x07]) + image([entry(6, b"s.conf", b"x"), entry(12, b"sig", bytes(64))]))
put("fuzz_pack", "pages", bytes([0x00]) + pages)
put("fuzz_pack", "prompts", bytes([0x01]) + pack([(b"hello.vsf", b"HELLO"), (b"prompt.ver", bytes(200))]))
put("fuzz_pack", "short", bytes([0x00]) + pack([(b"a.htm", b"a"), (b"b.htm", b"bb")], 3)[:-1])

# ---- LAPD: start byte, then ops (0 record, 1 pass, 2 request, 3 PH_AI/PH_DI, 4 T200, 5 T203) ----
def dch(frame, status=0xFE):
    r = bytes([1 if len(frame) > 255 else 0, len(frame) & 0xFF, status]) + frame[:266]
    return bytes([0]) + struct.pack("<H", len(r)) + r


def request(typ, data=b""):
    return bytes([2, typ, len(data)]) + data


PASS = bytes([1])
q931 = bytes([0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3])
put("fuzz_lapd_rx", "establish_user", bytes([0x00]) + dch(bytes([0x02, 0x01, 0x7F])) + PASS +
    dch(bytes([0x02, 0x01, 0x00, 0x00]) + q931) + PASS + request(18, q931) + PASS + PASS + bytes([5]) + PASS +
    dch(bytes([0x00, 0x01, 0x01, 0x03])) + PASS + request(12) + PASS + dch(bytes([0x00, 0x01, 0x73])) + PASS)
put("fuzz_lapd_rx", "recovery_network", bytes([0x04 | 0x08 | 0x30]) + dch(bytes([0x02, 0x01, 0x01, 0xF5])) + PASS +
    dch(bytes([0x00, 0x01, 0x09, 0xF1])) + PASS + PASS + bytes([4, 4, 4, 4]) + PASS)
put("fuzz_lapd_rx", "odd_frames", bytes([0x03 | 0x70]) + dch(bytes([0x02])) + dch(bytes([0x02, 0x01, 0x00])) +
    dch(bytes([0x02, 0x01, 0x01, 0x00, 0x00])) + PASS + dch(bytes(range(200)) * 3, 0x01) + PASS +
    dch(bytes([0x42, 0x01, 0x7F])) + dch(bytes([0xFE, 0xFF, 0x03, 0x0F])) + PASS + bytes([3, 0, 3, 1]) + PASS)
put("fuzz_lapd_rx", "ring_window", bytes([0x03 | 0x70]) + b"".join(request(18, bytes([i, 1, 2])) + PASS
                                                              for i in range(30)) +
    dch(bytes([0x00, 0x01, 0x01, 0xF4])) + PASS * 4 + dch(bytes([0x00, 0x01, 0x09, 0xF2])) + PASS * 4)

# ---- web server: settings, then chunks (a length byte and its bytes; 255 moves the clock 6 s on) ----
sys.path.insert(0, os.path.join(HERE, "..", "..", "interop", "web"))
from http_clients import form_data, post  # noqa: E402


def chunks(data, size=200):
    return b"".join(bytes([len(data[i:i + size])]) + data[i:i + size] for i in range(0, len(data), size))


def http_post(ctype, body, extra=b""):
    return post(ctype, str(len(body)).encode(), body, extra)


multipart = form_data(b"B0", [(b"VSFPT_UPLOAD", b"2", None), (b"file", bytes(range(256)) * 20, b"QZ71K.rom"),
                              (b".REDIRECT", b"ip.htm", None)])
put("fuzz_http", "get_index", bytes([0x04]) + chunks(b"GET /index.htm?x HTTP/1.0\r\nHost: a\r\n\r\n", 17))
put("fuzz_http", "get_css_before_login", bytes([0x01]) + chunks(b"GET /s.css HTTP/1.0\r\n\r\n"))
put("fuzz_http", "post_fields", bytes([0x13]) + chunks(http_post(
    b"application/x-www-form-urlencoded", b".PASSWORD=a%41+b&.REDIRECT=ip.htm&NEWPASSWORD=x&%",
    b"Origin: http://127.0.0.1\r\n"), 60))
put("fuzz_http", "form_upload", bytes([0x02]) + chunks(http_post(b"multipart/form-data; boundary=B0", multipart), 230))
put("fuzz_http", "upload_then_timeout", bytes([0x02]) +
    chunks(http_post(b"multipart/form-data; boundary=B0", multipart)[:3000], 250) + bytes([255]))

# ---- FTP client: a mode byte, then steps (control text, idle rounds, data) ----
def ftp_steps(first, steps):
    out = bytearray([first])
    for kind, arg in steps:
        if kind == "idle":
            out.append((arg << 2) | 1)
            continue
        code = 0 if kind == "ctrl" else 2
        for i in range(0, len(arg), 31):
            chunk = arg[i:i + 31]
            out += bytes([(len(chunk) << 2) | code]) + chunk
    return bytes(out)


dialogue = b"220 hi\r\n331 pw\r\n230 in\r\n200 type\r\n"
put("fuzz_ftp_reply", "active", ftp_steps(0x02, [("ctrl", dialogue + b"200 port\r\n150 40 bytes\r\n"),
                                                   ("idle", 1), ("data", bytes(range(40))), ("idle", 3),
                                                   ("ctrl", b"226 done\r\n")]))
put("fuzz_ftp_reply", "passive", ftp_steps(0x01, [("ctrl", b"220-banner\r\n220 ready\r\n" + dialogue[8:]),
                                                    ("ctrl", b"227 Entering Passive Mode (10,1,1,2,2,10)\r\n"),
                                                    ("ctrl", b"125 go\r\n"), ("idle", 1), ("data", b"x" * 60),
                                                    ("ctrl", b"226 done\r\n221 bye\r\n")]))
put("fuzz_ftp_reply", "mismatch", ftp_steps(0x00, [("ctrl", b"220 a\r\n530 no\r\n221 bye\r\n")]))


# ---- TFTP client: polls (control byte, u16 length, datagram) ----
def tftp_crc(data):
    r = 0
    for c in data:
        for b in range(7, -1, -1):
            top = ((r >> 31) ^ (c >> b)) & 1
            r = (r << 1) & 0xFFFFFFFF
            if top:
                r ^= 0x04C11DB7
    return r


def tftp_data(block, payload, bad=False):
    return struct.pack(">HHI", 3, block, tftp_crc(payload) ^ (1 if bad else 0)) + payload


def tftp_polls(polls):
    out = bytearray()
    for ctl, dgram in polls:
        out.append(ctl | (1 if dgram is not None else 0))
        if dgram is not None:
            out += struct.pack("<H", len(dgram)) + dgram
    return bytes(out)


XFER, REQ, OTHER = 4, 0, 2  # sender bits of the control byte
put("fuzz_tftp_step", "transfer", tftp_polls([(XFER, tftp_data(1, bytes(512))), (XFER, tftp_data(2, b"a" * 512)),
                                              (XFER, tftp_data(2, b"a" * 512)), (XFER, None),
                                              (XFER, tftp_data(3, b"end", True)), (XFER, tftp_data(3, b"end"))]))
put("fuzz_tftp_step", "forged_then_error", tftp_polls([(OTHER, tftp_data(1, b"evil")), (REQ, None),
                                                       (REQ, struct.pack(">HH", 5, 1) + b"nope\0")]))
put("fuzz_tftp_step", "silence", tftp_polls([(8, None)] * 40))


# ---- frames into the programmed relay: a byte (device, relay MAC), a u16 size, the frame after the link header ----
def udp4(src, dst, sport, dport, payload):
    u = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    pseudo = struct.pack("!IIBBH", src, dst, 0, 17, len(u)) + u + (b"\0" if len(u) % 2 else b"")
    return u[:6] + struct.pack("!H", csum(pseudo) or 0xFFFF) + u[8:]


def rtp(ssrc, seq, body=160, first=0x80):
    return struct.pack("!BBHII", first, 0, seq, 160 * seq, ssrc) + bytes(i % 256 for i in range(body))


def into(how, pkt):
    return bytes([how]) + struct.pack("<H", len(pkt)) + pkt


ETH0, LO, RELAY_MAC = 0, 2, 4
to_dsp_head = udp4(OWN, RELAY, 60000, 50000, rtp(0x1234, 1))
put("fuzz_relay_path", "main_road_both_ways",
    into(ETH0 | RELAY_MAC, ip(OWN, RELAY, 1, 0, to_dsp_head)) +
    into(ETH0, ip(FAR, OWN, 2, 0, udp4(FAR, OWN, 7000, 8006, rtp(0x99, 2)))) +
    into(ETH0, ip(FAR, OWN, 3, 0, udp4(FAR, OWN, 7001, 8003, rtp(0x98, 3)))))
big = udp4(OWN, RELAY, 60000, 50004, rtp(0x1234, 4, 2960))
put("fuzz_relay_path", "fragments_to_a_head",
    into(ETH0 | RELAY_MAC, ip(OWN, RELAY, 9, 185, big[1480:])) +
    into(ETH0 | RELAY_MAC, ip(OWN, RELAY, 9, 0x2000, big[:1480])))
put("fuzz_relay_path", "multicast_and_loops",
    into(ETH0, ip(FAR, GROUP, 5, 0, udp4(FAR, GROUP, 4000, 6000, rtp(7, 5)))) +
    into(LO, ip(FAR, GROUP, 6, 0, udp4(FAR, GROUP, 4000, 6000, rtp(7, 6)))) +
    into(ETH0, ip(OWN, 0xC000024D, 7, 0, udp4(OWN, 0xC000024D, 8002, 9000, rtp(8, 7)))))
put("fuzz_relay_path", "short_transport",
    into(ETH0, ip(FAR, OWN, 8, 0, udp4(FAR, OWN, 7000, 8006, b"")[:4])) +
    into(ETH0, ip(FAR, OWN, 10, 0x2000, udp4(FAR, OWN, 7000, 8022, rtp(0x1234, 9))[:8])) +
    into(ETH0, ip(FAR, OWN, 10, 1, udp4(FAR, OWN, 7000, 8022, rtp(0x1234, 9))[8:])))

# ---- telephone events: steps of a kind byte, then a sized payload or records ----
def step(kind, payload=b""):
    return bytes([kind]) + struct.pack("<H", len(payload)) + payload


def event_rtp(seq, ts, code, end, dur, pt=101, marker=0):
    return struct.pack("!BBHII", 0x80, pt | marker << 7, seq, ts, 0x1234) + bytes([code, end << 7 | 10]) + \
        struct.pack("!H", dur)


def signal(code, ms, op=0, ident=0, kind=0):
    return struct.pack("<IIiIBBHI", 0, kind, ident, op, code, 10 << 2, ms, 0)


FAR_PKT, SIGNALS, MEDIA, ANSWERS = 0, 1, 2, 3
put("fuzz_rfc2833", "event_start_end",
    bytes([FAR_PKT | 0x08]) + struct.pack("<H", 16) + event_rtp(10, 1000, 5, 0, 160, marker=1)[0:] +
    step(FAR_PKT, event_rtp(11, 1000, 5, 1, 320)) + bytes([ANSWERS]))
red = struct.pack("!II", 0x80000000 | 101 << 24 | 160 << 10 | 4, 101 << 24 | 4) + bytes([3, 0x8a, 3, 32, 4, 10, 0, 160])
put("fuzz_rfc2833", "redundant_in",
    step(FAR_PKT, struct.pack("!BBHII", 0x80, 100, 20, 2160, 0x1234) + red) + bytes([ANSWERS]))
put("fuzz_rfc2833", "signals_out",
    bytes([SIGNALS, 3]) + signal(1, 100) + signal(2, 40) + signal(0, 0, op=1, ident=0) +
    b"".join(step(MEDIA, rtp(0x5678, s)) for s in range(1, 8)))

# ---- frames through mirroring, the filter and the watcher: the order bit, then frames as above,
# bit 3 an ARP frame, bit 4 one the board sends ----
def arp(op, sha, sip, tip):
    return struct.pack("!HHBBH", 1, 0x0800, 6, 4, op) + sha + struct.pack("!I", sip) + bytes(6) + struct.pack("!I", tip)


def tcp4(src, dst, sport, dport, payload):
    t = struct.pack("!HHIIBBHHH", sport, dport, 1, 0, 0x50, 0x18, 8192, 0, 0) + payload
    pseudo = struct.pack("!IIBBH", src, dst, 0, 6, len(t)) + t + (b"\0" if len(t) % 2 else b"")
    return t[:16] + struct.pack("!H", csum(pseudo)) + t[18:]


ARP_FRAME, SENT, ETH1 = 8, 16, 1
CLIENT, STATION = bytes([2, 0, 0, 0, 0x0C, 1]), bytes([2, 0, 0, 0, 0x0A, 1])
put("fuzz_filter_path", "watcher_requests", bytes([0]) +
    into(ETH0 | ARP_FRAME, arp(1, CLIENT, 0, OWN)) +
    into(ETH0 | ARP_FRAME, arp(1, STATION, OWN, FAR)) +
    into(ETH1 | ARP_FRAME, arp(1, STATION, OWN, OWN)) +
    into(ETH0 | ARP_FRAME, arp(2, STATION, OWN, FAR)) +
    into(ETH0 | ARP_FRAME, arp(1, STATION, FAR, 0x7F000001)))
put("fuzz_filter_path", "mirrored_and_filtered", bytes([1]) +
    into(ETH0, ip(FAR, OWN, 1, 0, udp4(FAR, OWN, 5060, 5060, b"x" * 20))) +
    into(ETH0, ip(FAR + 1, OWN, 2, 0, tcp4(FAR + 1, OWN, 4000, 1720, b"t" * 12), proto=6)) +
    into(SENT, ip(OWN, FAR, 3, 0, udp4(OWN, FAR, 5060, 7050, b"y" * 30))) +
    into(ETH0 | RELAY_MAC, ip(OWN, RELAY, 4, 0, udp4(OWN, RELAY, 60000, 50000, rtp(0x1234, 1)))))
big = udp4(FAR, OWN, 7001, 6000, bytes(i % 256 for i in range(2972)))
put("fuzz_filter_path", "fragments_mirrored", bytes([0]) +
    into(ETH0, ip(FAR, OWN, 5, 0x2000, big[:1480])) +
    into(ETH0, ip(FAR, OWN, 5, 185, big[1480:])) +
    into(SENT, ip(OWN, FAR, 6, 0x2000, udp4(OWN, FAR, 5060, 7050, b"z" * 40)[:24])))

# ---- ESP receive: selector, sequence number, IV and ciphertext ----
# (selector bits 0-1: DES, 3DES, AES-256, none; 4: seal the rest; 8: the
# engine fails; 16: another SPI)
def esp_rx(sel, seq, body):
    return bytes([sel]) + struct.pack("<I", seq) + body


inner = udp4(FAR, OWN, 40000, 8002, rtp(0x77, 1))  # 180 bytes
des_plain = inner + bytes([1, 2, 2, 17])
aes_plain = inner + bytes(range(1, 11)) + bytes([10, 17])
put("fuzz_esp_rx", "des_sealed", esp_rx(4 | 0, 1, bytes(range(8)) + des_plain))
put("fuzz_esp_rx", "3des_sealed_window", esp_rx(4 | 1, 70, bytes(8) + des_plain))
put("fuzz_esp_rx", "aes_sealed_nat", esp_rx(4 | 2, 5, bytes(16) + aes_plain))
put("fuzz_esp_rx", "raw_short", esp_rx(0, 1, bytes(12)))
put("fuzz_esp_rx", "engine_fails", esp_rx(4 | 8 | 1, 2, bytes(8) + des_plain))


# ---- SRTP receive: selector (session, seal, engine failure), UDP payload ----
def rtcp_sr(ssrc, body=20):
    return bytes([0x80, 200, 0, (8 + body) // 4 - 1]) + struct.pack(">I", ssrc) + bytes(range(body))


put("fuzz_srtp_rx", "aes_sealed", bytes([4 | 0]) + rtp(0x77, 1))
put("fuzz_srtp_rx", "srtcp_mki_sealed", bytes([4 | 1]) + rtcp_sr(0x77))
put("fuzz_srtp_rx", "per_ssrc_sealed", bytes([4 | 2]) + rtp(0x01020304, 9))
put("fuzz_srtp_rx", "aria_sealed", bytes([4 | 3]) + rtp(0x77, 65535))
put("fuzz_srtp_rx", "raw_header_only", bytes([0]) + rtp(0x77, 1)[:22])
put("fuzz_srtp_rx", "engine_fails", bytes([4 | 8]) + rtp(0x77, 2))


# ---- crypto engine commands: selector, op, alg, lengths, 96 key bytes ----
def crypto_cmd(sel, op, alg, length, key_len, iv_len, auth_len=0, extra=0, counter_len=0):
    keys = bytes(range(0x40, 0x40 + 96))
    return bytes([sel]) + struct.pack("<IIiiiiii", op, alg, length, key_len, iv_len, auth_len, extra,
                                      counter_len) + keys


put("fuzz_crypto_cmds", "gateway_key_requests",
    crypto_cmd(0, 18, 0x100002, 32, 16, 8) + crypto_cmd(0, 17, 0x10002, 32, 24, 8) +
    crypto_cmd(0, 18, 0x8002, 16, 8, 8))
put("fuzz_crypto_cmds", "keyed_hash_and_counter",
    crypto_cmd(1, 0x60, 0, 0, 0, 0, 20, 172) + crypto_cmd(1, 0x11, 0x100008, 20, 16, 0, 0, 0, 16) +
    crypto_cmd(1, 0x60, 0x1000, 0, 0, 0, 32, 64))
put("fuzz_crypto_cmds", "refusals_and_faults",
    crypto_cmd(0, 0x11, 0x100000, 2049, 16, 0) + crypto_cmd(0, 0x11, 0x10002, 20, 24, 8) +
    crypto_cmd(4, 0x11, 0x100002, 32, 32, 16) + crypto_cmd(8 | 1, 0x12, 0x100002, 64, 24, 16) +
    crypto_cmd(2, 0, 0, 0, 0, 0) + crypto_cmd(3, 0, 0, 0, 0, 0) + crypto_cmd(0, 0x11, 0x100008, 32, 16, 0))

# ---- Q.931 layer 3: start byte, then ops (0 message, 1 primitive, 2 request, 3 expiry, 4 passes) ----
def l3msg(body):
    return bytes([0]) + struct.pack("<H", len(body)) + body


def l3req(block, code, elements=b""):
    return bytes([2, block, code, len(elements)]) + elements


speech = bytes([0x04, 0x03, 0x80, 0x90, 0xA3])
def chan(c):
    return bytes([0x18, 0x03, 0xA9, 0x83, 0x80 | c])


PASSES = bytes([4])
put("fuzz_l3_rx", "incoming_call", bytes([0x00]) + l3msg(bytes([8, 2, 0, 0x21, 5]) + speech + chan(3)) +
    l3req(3, 99) + l3req(3, 97) + l3req(3, 137) + l3msg(bytes([8, 2, 0, 0x21, 15])) + PASSES +
    l3msg(bytes([8, 2, 0, 0x21, 69, 8, 2, 0x80, 0x90])) + l3req(3, 115, bytes([8, 2, 0x80, 0x90])) +
    l3msg(bytes([8, 2, 0, 0x21, 90])))
put("fuzz_l3_rx", "outgoing_call", bytes([0x10]) + l3req(7, 135, speech + chan(7)) + PASSES * 3 +
    l3msg(bytes([8, 2, 0xFF, 7, 13]) + chan(7)) + l3msg(bytes([8, 2, 0xFF, 7, 2])) +
    l3msg(bytes([8, 2, 0xFF, 7, 1])) + l3msg(bytes([8, 2, 0xFF, 7, 7])) + l3req(7, 142) +
    bytes([1, 10]) + PASSES + bytes([1, 8]))
put("fuzz_l3_rx", "restart_status", bytes([0x09]) +
    l3msg(bytes([8, 2, 0, 0, 70, 0x79, 1, 0x80, 0x18, 4, 0xA9, 0x83, 1, 0x91])) +
    l3msg(bytes([8, 2, 0, 0, 70, 0x79, 1, 0x87])) + l3msg(bytes([8, 2, 0x80, 0, 13])) +
    l3msg(bytes([8, 2, 0x80, 10, 125, 8, 2, 0x80, 0xE2, 0x14, 1, 0])) +
    l3msg(bytes([8, 2, 0x80, 11, 125, 0x14, 1, 4])) + l3msg(bytes([8, 2, 0, 12, 117])) +
    bytes([3, 12, 5, 1, 3, 13, 1, 0, 3, 14, 6, 0]))
put("fuzz_l3_rx", "long_elements", bytes([0x05]) + l3msg(bytes([8, 2, 0, 1, 5]) + speech + bytes([0x7E, 246]) +
                                                         bytes(246) + bytes([0x18, 0x03])) +
    l3msg(bytes([8, 2, 0, 0, 70, 0x18, 0xFF, 0xA9])) + l3msg(bytes([8, 2, 0x80, 5, 125, 0x14])))

# ---- B-channel data mode: ops (0 record, 1 receive pass, 2 part, 3 mode on, 4 mode off) ----
def bch(frame, status=0xFE):
    n = len(frame)
    r = bytes([5 if n >= 0x500 else n >> 8, n & 0xFF, status]) + frame[:1536]
    return bytes([0]) + struct.pack("<H", len(r)) + r


def part(flag, data, field=None):
    field = len(data) + 1 if field is None else field
    return bytes([2, flag]) + struct.pack("<H", field) + data


RX = bytes([1])
put("fuzz_bch_rx", "frames", bytes([3, 14]) + bch(bytes(range(40))) + RX + bch(bytes(range(256)) * 4) + RX +
    bch(bytes([7]) * 1535, 0x01) + RX + bch(b"") + RX + bytes([4]) + bch(b"\x01\x02") + RX)
put("fuzz_bch_rx", "parts", bytes([3, 20]) + part(1, bytes(600)) + part(0, bytes(300)) + part(0, bytes(1504)) +
    part(0, bytes(8), 1506) + part(1, bytes(1000)) + part(0, bytes(600)) + part(1, b"", 0) + part(0, b"", 0) + RX)

# ---- call control: start byte, then ops (0 command, 1 record, 2 message, 3 indication, 4 passes, 5 settings) ----
def cccmd(port, code, payload, n=None):
    n = len(payload) if n is None else n
    return bytes([0, port, code]) + struct.pack("<H", n) + payload


def ccind(block, code, elements=b""):
    return bytes([3, block, code, len(elements)]) + elements


put("fuzz_cc_cmd", "outgoing_call", bytes([0x10]) + bytes([5, 1, 30, 0xFF]) +
    cccmd(2, 165, bytes([5]) + speech + chan(1)) + l3msg(bytes([8, 2, 0x80, 3, 13]) + chan(3)) +
    l3msg(bytes([8, 2, 0xFF, 3, 7, 0x1A, 2, 0xC2, 7])) + cccmd(2, 163, bytes([15])) + PASSES +
    cccmd(2, 174, bytes([69, 8, 2, 0x80, 0x90])) + PASSES)
put("fuzz_cc_cmd", "incoming_call", bytes([0x00]) + l3msg(bytes([8, 2, 0, 0x21, 5]) + speech + chan(22)) +
    cccmd(20, 161, bytes([2]) + chan(1)) + cccmd(20, 160, bytes([1, 0x18, 0x00])) +
    cccmd(20, 162, bytes([7, 0x18, 0xFF])) + cccmd(20, 162, bytes([7]) + chan(1)) + PASSES)
put("fuzz_cc_cmd", "odd_lengths", bytes([0x05]) + cccmd(4, 182, bytes([123]) * 255, 300) + cccmd(4, 182, b"", 0) +
    cccmd(4, 182, bytes([123, 0x70, 0x02]), 256) + bytes([1, 4, 3, 165, 0, 0]) +
    ccind(4, 98, bytes([0x1E, 0x02, 0x81, 0x88])) + ccind(9, 242) + ccind(9, 139) +
    ccind(3, 136, speech + chan(3) + bytes([0x7E, 240]) + bytes(240)) + bytes([5, 0, 2, 7]) +
    cccmd(6, 165, bytes([5]) + speech + chan(7)) + PASSES)


# ---- the web application: flags, a u16 template length, the template, NUL-ended fields ----
def webapp(flags, template, fields):
    t = template.encode()
    return bytes([flags]) + struct.pack("<H", len(t)) + t + b"".join(f.encode() + b"\0" for f in fields)


LOG_TEMPLATE = "<p>%d records</p><input name=FILEDUMP_OPT %s><input name=LAST_OPT %s><input name=STACK_OPT %s>"
put("fuzz_webapp", "log_view_last_with_stack",
    webapp(1, LOG_TEMPLATE, ["LOGVIEW=1", "LAST_OPT=1", "STACK_OPT=1"]))
put("fuzz_webapp", "log_view_file_and_clear", webapp(0, "%%%n%s%d%s%s%s%x", ["LOGVIEW=1", "FILEDUMP_OPT=1", "LOG_CLEAR=1"]))
put("fuzz_webapp", "network_and_keys",
    webapp(0, "", ["IF0IPADDRESS=10.1.1.5", "IF0IPGATEWAY=255.255.255.255", "IF0IPNETMASK=255.255.0.0",
                   "IF0DHCP=DHCP", "BOOTSERVER_FIXED=10.0.0.9", "IF0DHCP=FIXED", "NOTE=<script>'&\"</script>",
                   "CFGPARAMNAME1", "CFGPARAMNAME3", "$PWVAL=1", "REDIRECT=ip.htm", "L3STATELINEC", "BOOTVER"]))


# ---- SIP scanner: the cut byte, then a message of the unit tests' fixtures ----
SIP_DATA = os.path.join(HERE, "..", "..", "unit", "netrelay_proxy", "data")
for cut, name in [(0, "rfc3665/call_f1_invite"), (0, "rfc3665/call_f2_180"), (3, "rfc3665/reg_f1_register"),
                  (0, "rfc4475/esc01"), (1, "rfc4475/dblreq"), (0, "rfc4475/bigcode")]:
    with open(os.path.join(SIP_DATA, name + ".sip"), "rb") as f:
        put("fuzz_sip_scan", name.split("/")[1], bytes([cut]) + f.read())
put("fuzz_sip_scan", "tag_at_end", b"\0INVITE sip:a SIP/2.0\r\nCall-ID: x\r\nFrom: <sip:a>;tag=")
put("fuzz_sip_scan", "address_line", b"\x0010.1.2.3\r\n00:11:22:33:44:55")
