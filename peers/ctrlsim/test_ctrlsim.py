"""The simulator's own checks: the codec against values worked out by hand,
the key loader's refusals, the fault layer and the protocol engine on a
clock of the test's own."""

import os
import random
import shutil
import socket
import tempfile
import unittest

import faults
import link
import linkkey
import rivav as r
import subctl as sc

ACK_VECTOR = bytes([0x12, 0x26, 0x12, 0x01, 0, 0, 0, 5, 0, 3, 0, 0, 0, 0])
ODD_VECTOR = bytes([0x12, 0x26, 0x22, 0x04, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC])


class Codec(unittest.TestCase):
    def test_checksum_vectors(self):
        self.assertEqual(r.checksum(ACK_VECTOR), 0xDBD0)
        self.assertEqual(r.checksum(ODD_VECTOR), 0x204A)  # the odd last byte counts as 0x00CC

    def test_checksum_ignores_only_its_own_and_the_code_field(self):
        base = r.checksum(ODD_VECTOR)
        for i in range(len(ODD_VECTOR)):
            d = bytearray(ODD_VECTOR)
            d[i] ^= 0x10
            if i == 4 or i == 5:
                continue  # the length field moves the covered range
            self.assertEqual(r.checksum(d) == base, 10 <= i <= 13, "byte %d" % i)

    def test_mul1_and_mul2_are_residues(self):
        corners = [(1, 65535, 65535), (65535, 1, 65535), (0, 12345, 0), (65535, 65535, 65535), (2, 32768, 1)]
        for a, b, want in corners:
            self.assertEqual(r.mul1(a, b), want, (a, b))
        rng = random.Random(8731)
        pairs = [(rng.randrange(65536), rng.randrange(65536)) for _ in range(20000)]
        pairs += [(a, b) for a in (0, 1, 2, 32767, 32768, 65534, 65535) for b in (0, 1, 2, 32768, 65534, 65535)]
        for a, b in pairs:
            self.assertEqual(r.mul1(a, b) % 65535, a * b % 65535, (a, b))
            self.assertEqual(r.mul2(a, b) % 65534, a * b % 65534, (a, b))
        # U = 0xFFFE doubles to 0xFFFC, plus 2 for its top bit, plus L = 1: 65535, which is 1 (mod 65534)
        self.assertEqual(r.mul2(65535, 65535), 65535)

    def test_byt_replaces_zero_and_ff_bytes(self):
        self.assertEqual(r.byt(0x1234, 0x5678), (0x1234, 0x5678, 0))
        # B0 0x00 -> P 1, B1 0xFF -> P 3, 0xFF-3; B2 0x00 -> P 7; B3 stays
        self.assertEqual(r.byt(0x00FF, 0x0042), (0x01FC, 0x0742, 14))

    def test_golden_codes_of_the_default_key(self):
        event = bytes([0x12, 0x26, 0x22, 0x04, 0x00, 0x14, 0x00, 0x07, 0xFF, 0xFF, 0x67, 0x4C, 0, 0]) + bytes(range(1, 21))
        ack = ACK_VECTOR[:10] + bytes([0xDB, 0xD0, 0, 0])
        odd = ODD_VECTOR[:10] + bytes([0x20, 0x4A, 0, 0]) + ODD_VECTOR[14:]
        golden = [(ack, (10, 10, 10, 1), True, 0x77E8), (odd, (10, 10, 10, 20), True, 0xBE8C),
                  (event, (192, 0, 2, 1), False, 0x8680), (event, (192, 0, 2, 1), True, 0xC0F1)]
        for d, addr, full, want in golden:
            self.assertEqual(r.mac(d, bytes(addr), full, r.DEFAULT_KEY), want)

    def test_short_code_covers_nine_payload_bytes(self):
        addr = bytes([10, 0, 0, 1])
        a = r.build(18, 0x21, 0x21, r.SHORT_MAC, 9, 0xFFFF, bytes(range(30)), r.DEFAULT_KEY, addr)
        b = bytearray(a)
        b[14 + 9] ^= 1  # past the ninth payload byte; the checksum field stays as it was
        self.assertEqual(r.mac(b, addr, False, r.DEFAULT_KEY), r.mac(a, addr, False, r.DEFAULT_KEY))
        self.assertNotEqual(r.mac(b, addr, True, r.DEFAULT_KEY), r.mac(a, addr, True, r.DEFAULT_KEY))
        c = bytearray(a)
        c[10] ^= 1  # a changed checksum field changes the key words
        self.assertNotEqual(r.mac(c, addr, False, r.DEFAULT_KEY), r.mac(a, addr, False, r.DEFAULT_KEY))

    def test_receipt_addresses(self):
        key = r.DEFAULT_KEY
        src = bytes([198, 51, 100, 7])
        element = bytes([203, 0, 113, 9])
        stun = bytes([1, 2]) + bytes([2, 8, 0, 1, 0, 0, 1, 2, 3, 4]) + bytes([1, 8, 0, 1, 0x15, 0xD4]) + element
        cases = [
            ("own", 0x21, r.ACK_REQ, b"x" * 12, src),
            ("short ack", 0x12, r.ACK | r.SHORT_MAC, b"", key.short_ctl),
            ("full ack", 0x12, r.ACK, b"", src),
            ("class 3", 0x31, r.ACK_REQ | r.SHORT_MAC, b"y" * 5, key.class3),
            ("class 4", 0x44, 0, b"", key.class4),
            ("element 1", 0x53, r.SUBCTL | r.ACK_REQ, stun, element),
            ("element cut", 0x53, r.SUBCTL, stun[:-1], src),
            ("parameter service", 0x53, r.SUBCTL, bytes([2, 1]) + stun[2:], src),
        ]
        for what, t, flags, payload, want in cases:
            d = r.build(18, 0x21, t, flags, 1, 0xFFFF, payload, key, want)
            self.assertEqual(r.receipt_address(d, src, key), want, what)
            self.assertIsNone(r.check(d, src, key), what)

    def test_check_names_the_first_failing_test(self):
        src = bytes([10, 0, 0, 1])
        d = r.build(18, 0x21, 0x21, r.ACK_REQ, 5, 0xFFFF, b"abc", r.DEFAULT_KEY, src)
        self.assertEqual(r.check(d[:13], src, r.DEFAULT_KEY), "short")
        self.assertEqual(r.check(d + b"\0", src, r.DEFAULT_KEY), "length")
        self.assertEqual(r.check(d[:14] + b"abd", src, r.DEFAULT_KEY), "checksum")
        self.assertEqual(r.check(d, bytes([10, 0, 0, 2]), r.DEFAULT_KEY), "mac")
        self.assertIsNone(r.check(d, src, r.DEFAULT_KEY))

    def test_application_elements_walk_stays_inside(self):
        msg = r.app_message(31, bytes([1, 6, 1, 2, 3, 4, 5, 6, 0x85, r.MARKER_IE, 4, 0, 0, 1, 0]))
        self.assertEqual(r.app_elements(msg), (31, [(1, bytes([1, 2, 3, 4, 5, 6])), (0x85, b""),
                                                    (r.MARKER_IE, bytes([0, 0, 1, 0]))]))
        self.assertEqual(r.marker_of(msg), 256)
        cut = msg[:-1]
        self.assertIsNone(r.marker_of(cut))
        self.assertIsNone(r.app_elements(b"\0" * 8))


KEY_B = ("MA = 04097\n  MB=0x0303\nMC=0x3F3F\nMD=0x7E7E\r\n"
         "ADDR_SHORT_CTL=192.0.2.11\nADDR_CLASS3=192.0.2.13\n\nADDR_CLASS4=192.0.2.14\n")


class KeyFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.path = os.path.join(self.dir, "ctrllink.key")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, text, mode=0o600):
        with open(self.path, "w") as f:
            f.write(text)
        os.chmod(self.path, mode)

    def test_loads_a_key(self):
        self.write("# the system's key\n" + KEY_B)
        key = linkkey.load(self.path)
        self.assertEqual((key.ma, key.mb, key.mc, key.md), (4097, 0x0303, 0x3F3F, 0x7E7E))
        self.assertEqual(socket.inet_ntoa(key.class4), "192.0.2.14")

    def test_refusals(self):
        swap = lambda old, new: KEY_B.replace(old, new)  # noqa: E731
        cases = [
            ("no '='", KEY_B + "MA 1\n", "a line without '='"),
            ("unknown", KEY_B + "ME=1\n", "an unknown setting"),
            ("repeated", KEY_B + "MA=1\n", "a repeated setting"),
            ("missing", swap("MD=0x7E7E\r\n", ""), "a missing setting"),
            ("mask too big", swap("0x0303", "0x10000"), "a mask that is no 16-bit number"),
            ("mask signed", swap("0x0303", "-3"), "a mask that is no 16-bit number"),
            ("mask not decimal", swap("04097", "4097a"), "a mask that is no 16-bit number"),
            ("address", swap("192.0.2.13", "192.0.2"), "a pseudo address that is no IPv4 address"),
            ("same pseudo", swap("192.0.2.13", "192.0.2.14"), "degenerate"),
            ("MA and MC", swap("04097", "0xC0C0"), "degenerate"),
            ("MD all ones", swap("0x7E7E", "0xFFFF"), "degenerate"),
        ]
        for what, text, why in cases:
            self.write(text)
            with self.assertRaises(linkkey.KeyRefused, msg=what) as cm:
                linkkey.load(self.path)
            self.assertTrue(str(cm.exception).startswith(why), (what, str(cm.exception)))

    def test_refuses_what_others_may_read_links_and_other_kinds(self):
        self.write(KEY_B, 0o640)
        with self.assertRaisesRegex(linkkey.KeyRefused, "mode is not 0600"):
            linkkey.load(self.path)
        os.chmod(self.path, 0o600)
        link_path = os.path.join(self.dir, "link.key")
        os.symlink(self.path, link_path)
        with self.assertRaisesRegex(linkkey.KeyRefused, "cannot be opened"):
            linkkey.load(link_path)
        fifo = os.path.join(self.dir, "fifo.key")
        os.mkfifo(fifo, 0o600)
        with self.assertRaisesRegex(linkkey.KeyRefused, "not a regular file"):
            linkkey.load(fifo)  # never waits for a writer
        with self.assertRaisesRegex(linkkey.KeyRefused, "not a regular file"):
            linkkey.load(self.dir)
        self.write(KEY_B + "#" * 4096)
        with self.assertRaisesRegex(linkkey.KeyRefused, "too long"):
            linkkey.load(self.path)
        with self.assertRaisesRegex(linkkey.KeyRefused, "cannot be opened"):
            linkkey.load(os.path.join(self.dir, "none"))


class FaultLayer(unittest.TestCase):
    def run_pipe(self, seed, settings, n=400):
        p = faults.Pipe(seed, settings)
        decided, delivered = [], []
        for i in range(n):
            decided.append(p.push(i * 10, bytes([i % 256]) * 20, is_ctl=i % 3 == 0, tag=i))
        for release, data, fault, tag in p.pop_due(10 ** 9):
            delivered.append((release, tag, data, tuple(sorted(fault))))
        return decided, delivered

    def test_same_seed_same_run(self):
        req = "loss=0.1,dup=0.1,jitter=400,holdback=0.05,corrupt=0.05"
        self.assertEqual(self.run_pipe(7, req), self.run_pipe(7, req))
        self.assertNotEqual(self.run_pipe(7, req), self.run_pipe(8, req))

    def test_rates_and_reordering(self):
        decided, delivered = self.run_pipe(3, "loss=0.2,dup=0.1,jitter=400", 4000)
        lost = sum(1 for d in decided if d == [{"loss": 1}])
        dups = sum(1 for d in decided if len(d) == 2)
        self.assertAlmostEqual(lost / 4000, 0.2, delta=0.03)
        self.assertAlmostEqual(dups / 3200, 0.1, delta=0.03)
        tags = [t for _, t, _, _ in delivered]
        self.assertNotEqual(tags, sorted(tags))  # jitter reorders
        self.assertTrue(all(0 <= rel - t * 10 <= 400 for rel, t, _, _ in delivered))

    def test_hold_back_goes_behind_the_next(self):
        p = faults.Pipe(1)
        p.add_script([{"hold": True}])
        p.push(0, b"first", tag=1)
        self.assertEqual(p.pop_due(100), [])
        p.push(100, b"second", tag=2)
        self.assertEqual([t for _, _, _, t in p.pop_due(100)], [2, 1])
        p.add_script([{"hold": True}])
        p.push(200, b"alone", tag=3)
        self.assertEqual(p.next_release(), 1200)  # holdmax
        self.assertEqual([t for _, _, _, t in p.pop_due(1200)], [3])

    def test_corruption_at_a_chosen_offset_and_only_data(self):
        p = faults.Pipe(1, "corrupt=1,offset=6,bit=0,only=data")
        self.assertEqual(p.push(0, bytes(20), is_ctl=False), [{"corrupt": [6, 0]}])
        self.assertEqual(p.push(0, bytes(20), is_ctl=True), [{}])
        data = [d for _, d, _, _ in p.pop_due(0)]
        self.assertEqual(data, [bytes(6) + b"\x01" + bytes(13), bytes(20)])
        p.add_script([{"match": "ctl", "loss": True}])
        self.assertEqual(p.push(0, bytes(20), is_ctl=False), [{"corrupt": [6, 0]}])
        self.assertEqual(p.push(0, bytes(20), is_ctl=True), [{"loss": 1}])

    def test_settings_are_checked(self):
        with self.assertRaises(ValueError):
            faults.Pipe(1, "los=0.1")
        with self.assertRaises(ValueError):
            faults.Pipe(1, "loss=x")


BOARD = ("192.0.2.1", 5588)
SIM_IP = "192.0.2.2"
BOARD_KEY = r.DEFAULT_KEY


def board_pkt(msg_type, flags, seq, payload=b"", ack=0xFFFF):
    return r.build(18, 0x26, msg_type, flags, seq, ack, payload, BOARD_KEY, socket.inet_aton(BOARD[0]))


class Engine(unittest.TestCase):
    def setUp(self):
        self.log = []
        self.e = link.Engine(SIM_IP, pipe_in=faults.Pipe(1), pipe_out=faults.Pipe(2), log=self.log.append,
                             board=BOARD)

    def sent(self, now):
        return [r.parse_header(d) for _, _, d in self.e.run(now)]

    def command(self, marker):
        return link.message_from(self.e, {"kind": "cmd", "code": 7, "marker": marker})

    def test_unanswered_command_goes_five_times_then_gives_up(self):
        self.e.submit(0, self.command(1))
        self.e.submit(0, self.command(2))
        times = []
        t = 0
        while True:
            for h in self.sent(t):
                times.append((t, h.seq))
            if self.e.report()["gaveup"] and t >= 1100:
                break
            t = self.e.next_deadline()
        self.assertEqual(times, [(0, 1), (300, 1), (470, 1), (660, 1), (870, 1), (1100, 2)])

    def test_ack_releases_the_next_and_nak_resends_at_once(self):
        self.e.submit(0, self.command(1))
        self.e.submit(0, self.command(2))
        self.assertEqual([h.seq for h in self.sent(0)], [1])
        self.e.arrive(100, "uc5588", BOARD, board_pkt(0x12, r.NAK, 50, ack=1))
        self.assertEqual([h.seq for h in self.sent(100)], [1])
        self.assertEqual(self.e.next_deadline(), 270)  # the second sending's 170 ms
        self.e.arrive(120, "uc5588", ("192.0.2.9", 5588), board_pkt(0x12, r.ACK, 51, ack=1))
        self.assertEqual(self.sent(120), [])  # not from the destination
        self.e.arrive(130, "uc5588", BOARD, board_pkt(0x12, r.ACK, 52, ack=1))
        self.assertEqual([h.seq for h in self.sent(130)], [2])
        rep = self.e.report()
        self.assertEqual([(a["marker"], a["sendings"]) for a in rep["acked"]], [(1, [0, 100])])
        self.assertEqual(rep["counts"]["stale"], 0)

    def test_reliable_event_is_acked_taken_once_and_repeats_counted(self):
        ev = board_pkt(0x22, r.ACK_REQ | r.SHORT_MAC, 9,
                       r.app_message(12, bytes([r.MARKER_IE, 4, 0, 0, 0, 42])))
        for t in (0, 10, 20):
            self.e.arrive(t, "uc5588", BOARD, ev)
            acks = self.sent(t)
            self.assertEqual([(a.type, a.flags, a.ack) for a in acks], [(0x12, r.ACK | r.SHORT_MAC, 9)])
        rep = self.e.report()
        self.assertEqual([(d["marker"], d["seq"], d["code"]) for d in rep["delivered"]], [(42, 9, 12)])
        self.assertEqual(rep["counts"]["repeats"], 2)

    def test_invalid_reliable_packet_is_nakd_while_it_asks(self):
        ev = bytearray(board_pkt(0x22, r.ACK_REQ, 9, b"payload"))
        ev[15] ^= 4
        self.e.arrive(0, "group", BOARD, bytes(ev))
        self.assertEqual([(a.flags, a.ack) for a in self.sent(0)], [(r.NAK, 9)])
        ev[3] &= ~r.ACK_REQ
        self.e.arrive(0, "uc5588", BOARD, bytes(ev))
        self.assertEqual(self.sent(0), [])
        self.e.nak = False
        ev[3] |= r.ACK_REQ
        self.e.arrive(0, "uc5588", BOARD, bytes(ev))
        self.assertEqual(self.sent(0), [])
        self.assertEqual(self.e.report()["counts"]["invalid"], 3)
        self.assertEqual([x["sock"] for x in self.log if x["dir"] == "out"], ["group"])

    def test_echo_request_is_answered_with_its_payload(self):
        self.e.arrive(0, "uc5588", BOARD, board_pkt(0x53, r.ECHO_REQ, 3, b"ping"))
        out = self.e.run(0)
        self.assertEqual(len(out), 1)
        h = r.parse_header(out[0][2])
        self.assertEqual((h.type, h.flags, out[0][2][14:]), (0x54, r.ECHO_REP, b"ping"))
        self.assertIsNone(r.check(out[0][2], socket.inet_aton(SIM_IP), r.DEFAULT_KEY))

    def test_messages_it_builds(self):
        cases = [
            ({"kind": "cmd", "code": 31, "mac": "001a2b3c4d5e", "group": True}, 0x21,
             r.ACK_REQ | r.MC | r.SHORT_MAC, link.GROUP),
            ({"kind": "req", "code": 1}, 0x23, r.SHORT_MAC, BOARD),
            ({"kind": "echo", "payload": "00"}, 0x53, r.ECHO_REQ, BOARD),
            ({"kind": "rep", "code": 1, "short": False, "to": "192.0.2.3:6254"}, 0x24, 0, ("192.0.2.3", 6254)),
        ]
        for req, t, flags, dest in cases:
            m = link.message_from(self.e, req)
            self.assertEqual((m.type, m.flags, m.dest), (t, flags, dest), req)
        peer = link.Engine(SIM_IP, sender=0x27, version=17, pipe_in=faults.Pipe(1), pipe_out=faults.Pipe(2))
        m = link.message_from(peer, {"kind": "evt", "code": 1})
        self.assertEqual((m.type, m.flags), (0x32, r.ACK_REQ | r.SHORT_MAC))
        old = link.Engine(SIM_IP, version=17, pipe_in=faults.Pipe(1), pipe_out=faults.Pipe(2))
        m = link.message_from(old, {"kind": "cmd", "code": 1})
        self.assertEqual(m.flags, r.ACK_REQ)  # version 17 keeps the full code
        bundle = link.message_from(self.e, {"kind": "cmd", "bundle": [{"code": 66, "marker": 1},
                                                                     {"code": 67, "marker": 2}]})
        code, parts = r.app_elements(bundle.payload)[0], bundle.payload[9:]
        self.assertEqual((code, len(parts)), (28, 30))
        self.assertEqual((r.marker_of(parts[:15]), r.marker_of(parts[15:])), (1, 2))

    def test_sequence_numbers_skip_all_ones(self):
        self.e.seq = 0xFFFD
        self.assertEqual([self.e.next_seq() for _ in range(3)], [0xFFFE, 0, 1])

    def test_log_names_each_datagram_and_its_fault(self):
        self.e.pipe_out.add_script([{"loss": True}])
        self.e.submit(0, self.command(5))
        self.sent(0)
        self.sent(300)
        entries = [(x["t"], x["dir"], x["verdict"], x["fault"], x["try"]) for x in self.log]
        self.assertEqual(entries, [(0, "out", "lost", {"loss": 1}, 1), (300, "out", "sent", {}, 2)])
        self.assertEqual(self.log[1]["hdr"]["seq"], 1)


class SubCtl(unittest.TestCase):
    """The simulator's sub-control services, bytes worked out by hand."""

    def setUp(self):
        self.e = link.Engine(SIM_IP, pipe_in=faults.Pipe(1), pipe_out=faults.Pipe(2), board=BOARD)

    def bind(self, elements, seq=5):
        """A bind request of the board; what goes on the wire.  Each reply
        is reliable, so the next waits for its acknowledgement: a fresh
        engine keeps the cases apart."""
        self.e = link.Engine(SIM_IP, pipe_in=faults.Pipe(1), pipe_out=faults.Pipe(2), board=BOARD,
                             nat=self.e.subctl.nat)
        self.e.arrive(0, "uc5588", BOARD, board_pkt(0x53, r.SUBCTL | r.ACK_REQ, seq, bytes([1, 1]) + elements))
        return self.e.run(0)

    EL1 = bytes([1, 8, 0, 1, 0x15, 0xD4, 192, 0, 2, 1])
    EL2 = bytes([2, 8, 0, 1, 0x15, 0xD4, 192, 0, 2, 2])

    def test_server_replies_from_the_datagram_source(self):
        wire = self.bind(self.EL1 + self.EL2)
        self.assertEqual([(d[2], d[3]) for _, _, d in wire], [(0x12, r.ACK), (0x54, r.SUBCTL | r.ACK_REQ)])
        sock, dest, rep = wire[1]
        self.assertEqual((sock, dest), ("uc5588", BOARD))
        self.assertIsNone(r.check(rep, bytes([192, 0, 2, 2]), BOARD_KEY))
        self.assertEqual(rep[r.HDR_LEN:], bytes([1, 2]) +
                         bytes([1, 8, 0, 1, 0x15, 0xD4, 192, 0, 2, 2]) +     # the simulator, port 5588
                         bytes([2, 8, 0, 1, 0x15, 0xD4, 192, 0, 2, 1]) +     # where the reply goes
                         bytes([129, 8, 0, 1, 0x15, 0xD4, 192, 0, 2, 1]) +   # mapped: the source
                         bytes([130, 8, 0, 1, 0x18, 0x6E, 0, 0, 0, 0]))      # 0.0.0.0:6254

    def test_server_errors_and_switches(self):
        for elements, code in ((self.EL2, 2), (self.EL1 + bytes([66, 2, 0, 5]), 4), (self.EL1 + bytes([66, 2, 0, 1]), 8),
                               (bytes([66, 2, 0, 5]), 6)):
            wire = self.bind(elements)
            self.assertEqual(sc.stun_elements(wire[-1][2][r.HDR_LEN:])[sc.CODE], code)
        wire = self.bind(self.EL1 + bytes([66, 2, 0, 2]))
        self.assertEqual(wire[-1][0], "uc6254")  # change-port
        self.e.subctl.configure({"mode": "no-ack"})
        self.assertEqual(self.bind(self.EL1, seq=40), [])
        self.e.subctl.configure({"mode": "no130"})
        self.assertNotIn(sc.CHANGED, sc.stun_elements(self.bind(self.EL1, seq=41)[-1][2][r.HDR_LEN:]))

    def test_element_rule(self):
        # cut, of another length, and a length byte past the end
        self.assertEqual(sc.stun_elements(bytes([1, 1]) + self.EL1[:8]), {})
        self.assertEqual(sc.stun_elements(bytes([1, 1, 1, 9]) + self.EL1[2:] + b"\0"), {})
        self.assertEqual(sc.stun_elements(bytes([1, 1, 2, 200]) + self.EL1), {})
        self.assertEqual(sc.stun_elements(bytes([1, 1]) + self.EL1), {1: ("192.0.2.1", 5588)})

    def test_parameter_messages(self):
        me = {"type": 0x0521, "mac": "020000000021", "ip": "192.0.2.2"}
        board = {"type": 0x0526, "mac": "001a2b3c4d5e", "ip": "192.0.2.1"}
        m = sc.param_message(17, 7, board, me, sc.UNICAST_TLV, 1)
        self.assertEqual(m[:8], bytes([2, 17, 0x31, 2, 0, 7, 0x32, 2]))
        self.assertEqual(len(m), 2 + 40 + 3)
        f = sc.param_fields(m)
        self.assertEqual((f["session"], f["to_type"], f["to_ip"], f["from_mac"], f["unicast"]),
                         (7, 0x0526, "192.0.2.1", "020000000021", 1))
        bad = bytearray(m)
        bad[7] = 3  # element '2' of length 3
        self.assertIsNone(sc.param_fields(bytes(bad)))


if __name__ == "__main__":
    unittest.main()
