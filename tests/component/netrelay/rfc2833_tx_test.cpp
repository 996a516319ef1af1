// RFC 2833 telephone events sent by a head: signals queued with
// IOCTL_SEND_RFC2833 turn the DSP's media packets towards the far end into
// event packets, which tshark decodes from eth0's capture.
#include "tests/component/netrelay/path_fixture.h"
#include "tests/support/tshark.h"

namespace relay_test {
namespace {

constexpr unsigned kP = 11;
constexpr uint8_t kEvent = 101, kRed = 100;
constexpr uint32_t kSsrc = 0x0d5b0001;

ioc_rfc2833_sig start_sig(uint8_t code, uint16_t ms, uint8_t volume = 10) {
    ioc_rfc2833_sig s = {};
    s.op = RFC2833_OP_START;
    s.code = code;
    s.volume = uint8_t(volume << 2);
    s.duration = ms;
    return s;
}

class RelayEventsOut : public RelayPath {
protected:
    void SetUp() override {
        RelayPath::SetUp();
        ASSERT_EQ(0, tx_leg(kP, 0, false));
    }
    // The own-side head: its address is the transmit leg's first.
    static int fd() { return own_fd(kP, 0, false); }
    int set_tx(uint32_t flags, uint16_t interval = 160, uint8_t reps = 3) {
        ioc_rfc2833_cfg c = {};
        c.fd = fd();
        c.flags = flags | RFC2833_SEND;
        c.pt_event = kEvent;
        c.pt_tone = 102;
        c.pt_red = kRed;
        c.end_reps = reps;
        c.interval = interval;
        return cmd(IOCTL_SET_RFC2833, &c);
    }
    // Queues the signals: the result, and what came back (count, ids).
    int send(std::vector<ioc_rfc2833_sig> *sigs, uint32_t count, uint32_t *done = nullptr, int head_fd = fd()) {
        Bytes rec(sizeof(ioc_rfc2833_send) + sigs->size() * sizeof(ioc_rfc2833_sig));
        ioc_rfc2833_send h = {head_fd, count};
        memcpy(rec.data(), &h, sizeof h);
        memcpy(rec.data() + sizeof h, sigs->data(), sigs->size() * sizeof(ioc_rfc2833_sig));
        int rc = cmd(IOCTL_SEND_RFC2833, rec.data());
        memcpy(&h, rec.data(), sizeof h);
        memcpy(sigs->data(), rec.data() + sizeof h, sigs->size() * sizeof(ioc_rfc2833_sig));
        if (done) *done = h.count;
        return rc;
    }
    // The DSP's media packets seq, seq+1, ... (timestamps 160 apart).
    void media(uint16_t seq, unsigned n, size_t body = 160) {
        for (unsigned k = 0; k < n; ++k)
            rx(from_dsp(kP, 0, false, rtp(kSsrc, uint16_t(seq + k), 8000 + 160 * (seq + k - 100), body)));
    }
    std::vector<Frame> out() {
        std::vector<Frame> f;
        for (const Bytes &b : sent(eth0_)) f.push_back(parse(b));
        return f;
    }
};

TEST_F(RelayEventsOut, AHundredMillisecondEventAsTsharkReadsIt) {
    ASSERT_EQ(0, set_tx(RFC2833_ON | RFC2833_EVENTS));
    std::vector<ioc_rfc2833_sig> sigs = {start_sig(5, 100)};
    uint32_t done = 0;
    ASSERT_EQ(0, send(&sigs, 1, &done));
    EXPECT_EQ(1u, done);
    EXPECT_EQ(0, sigs[0].id);
    media(100, 10);
    std::string text;
    ASSERT_TRUE(tg_test::tshark("eth0.pcap",
                                {"-o", "udp.check_checksum:TRUE", "-d", "udp.port==" + std::to_string(kFarPort) + ",rtp",
                                 "-T", "fields", "-e", "rtp.seq", "-e", "rtp.marker", "-e", "rtp.p_type", "-e",
                                 "rtp.timestamp", "-e", "rtp.ssrc", "-e", "rtpevent.event_id", "-e",
                                 "rtpevent.end_of_event", "-e", "rtpevent.volume", "-e", "rtpevent.duration", "-e",
                                 "udp.checksum.status"},
                                &text));
    const std::string ev = "\t101\t8000\t0x0d5b0001\t5\t";
    EXPECT_EQ((std::vector<std::string>{
                  "100\t1" + ev + "0\t10\t160\t1",
                  "101\t0" + ev + "0\t10\t320\t1",
                  "102\t0" + ev + "0\t10\t480\t1",
                  "103\t0" + ev + "0\t10\t640\t1",
                  "104\t0" + ev + "1\t10\t800\t1",
                  "105\t0" + ev + "1\t10\t800\t1",
                  "106\t0" + ev + "1\t10\t800\t1",
                  "107\t0" + ev + "1\t10\t800\t1",
                  "108\t0\t0\t9280\t0x0d5b0001\t\t\t\t\t1",
                  "109\t0\t0\t9440\t0x0d5b0001\t\t\t\t\t1",
              }),
              tg_test::text_lines(text));
    // the event packets are cut to the header and the event
    std::vector<Frame> f = out();
    ASSERT_EQ(10u, f.size());
    EXPECT_EQ(16u, f[0].payload.size());
    EXPECT_EQ(20 + 8 + 16, f[0].tot_len);
    EXPECT_EQ(172u, f[9].payload.size());
}

TEST_F(RelayEventsOut, QueueingIsRefusedOrCountedAsTheRecordsSay) {
    std::vector<ioc_rfc2833_sig> sigs(20, start_sig(1, 40));
    EXPECT_EQ(-241, send(&sigs, 1)) << "send side off";
    EXPECT_EQ(-221, set_tx(RFC2833_ON | RFC2833_EVENTS, 0)) << "interval 0";
    ASSERT_EQ(0, set_tx(RFC2833_ON | RFC2833_EVENTS));
    EXPECT_EQ(-240, send(&sigs, 1, nullptr, 4242)) << "no head";
    uint32_t done = 0;
    // only the count's low 4 bits: 20 is 4, 16 is none
    EXPECT_EQ(0, send(&sigs, 20, &done));
    EXPECT_EQ(4u, done);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(i, sigs[size_t(i)].id);
    EXPECT_EQ(0, sigs[4].id) << "the fifth record is not read";
    EXPECT_EQ(-242, send(&sigs, 16));
    EXPECT_EQ(0, send(&sigs, 15, &done));
    EXPECT_EQ(15u, done);
    EXPECT_EQ(4 + 14, sigs[14].id);
    EXPECT_EQ(19, head(fd())->rfc_tx.queued);
    // the signals are made before the relay lock, so no memory comes first
    std::vector<ioc_rfc2833_sig> one = {start_sig(1, 40)};
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(-243, send(&one, 1, nullptr, 4242));
    kf_kmalloc_fail_nth(2);
    EXPECT_EQ(-243, send(&one, 1));
    kf_kmalloc_fail_nth(0);
    EXPECT_EQ(19, head(fd())->rfc_tx.queued);
}

TEST_F(RelayEventsOut, ASignalIsCancelledByTheIdWrittenBack) {
    ASSERT_EQ(0, set_tx(RFC2833_ON | RFC2833_EVENTS));
    std::vector<ioc_rfc2833_sig> sigs = {start_sig(9, 100)};
    ASSERT_EQ(0, send(&sigs, 1));
    ioc_rfc2833_sig cancel = {};
    cancel.op = 1;
    cancel.id = sigs[0].id + 1;
    std::vector<ioc_rfc2833_sig> c = {cancel};
    EXPECT_EQ(-244, send(&c, 1)) << "no such signal";
    c[0].id = sigs[0].id;
    uint32_t done = 0;
    EXPECT_EQ(0, send(&c, 1, &done));
    EXPECT_EQ(1u, done);
    EXPECT_EQ(sigs[0].id, c[0].id);
    media(100, 2);
    for (const Frame &f : out()) EXPECT_EQ(172u, f.payload.size()) << "media as it was";
}

TEST_F(RelayEventsOut, AToneThatCouldNeverBeSentHoldsNothingUp) {
    ASSERT_EQ(0, set_tx(RFC2833_ON | RFC2833_EVENTS | RFC2833_TONES));
    ioc_rfc2833_sig tone = {};
    tone.kind = 1;
    tone.tone = 0x01020304;
    std::vector<ioc_rfc2833_sig> sigs = {tone, start_sig(3, 20)};
    uint32_t done = 0;
    ASSERT_EQ(0, send(&sigs, 2, &done));
    EXPECT_EQ(1u, done) << "the tone is refused";
    EXPECT_EQ(0, sigs[1].id);
    media(100, 1);
    std::vector<Frame> f = out();
    ASSERT_EQ(1u, f.size());
    ASSERT_EQ(16u, f[0].payload.size());
    EXPECT_EQ(kEvent | 0x80, f[0].payload[1]);
    EXPECT_EQ(3, f[0].payload[12]);
    // with events off an event can never be sent either
    ASSERT_EQ(0, set_tx(RFC2833_ON | RFC2833_TONES));
    std::vector<ioc_rfc2833_sig> ev = {start_sig(3, 20)};
    EXPECT_EQ(-244, send(&ev, 1));
}

// A reassembled datagram's payload is not all in one piece: it leaves as
// it came, in fragments, and the signal waits for a packet it can take.
TEST_F(RelayEventsOut, AReassembledDatagramLeavesUntouched) {
    ASSERT_EQ(0, set_tx(RFC2833_ON | RFC2833_EVENTS));
    std::vector<ioc_rfc2833_sig> sigs = {start_sig(5, 100)};
    ASSERT_EQ(0, send(&sigs, 1));
    Bytes payload = rtp(kSsrc, 100, 8000, 3000 - 28 - 12);
    Bytes dgram = tg_test::udp4(own_ip_, kRelayIp, kDspRtpPort, dsp_port(kP, 0, false), payload, 0x5151);
    for (const Bytes &f : tg_test::ip_fragments(dgram, 1480)) rx(tg_test::ether(kRelayMac, kDspMac, 0x0800, f));
    std::vector<Bytes> frames = sent(eth0_);
    ASSERT_EQ(3u, frames.size());
    Bytes joined;
    for (const Bytes &f : frames) joined.insert(joined.end(), f.begin() + 14 + 20 + (&f == &frames[0] ? 8 : 0), f.end());
    EXPECT_EQ(payload, joined);
    EXPECT_EQ(1, head(fd())->rfc_tx.queued);
    media(101, 1);
    EXPECT_EQ(16u, out().back().payload.size()) << "the next whole packet carries the event";
}

// Redundancy: every block header 4 bytes, the last with F clear; one new
// signal a packet; no more blocks than the payload holds.
TEST_F(RelayEventsOut, RedundantPacketsCarrySeveralSignals) {
    ASSERT_EQ(0, set_tx(RFC2833_ON | RFC2833_EVENTS | RFC2833_RED, 160, 0));
    std::vector<ioc_rfc2833_sig> sigs = {start_sig(1, 100), start_sig(2, 100)};
    ASSERT_EQ(0, send(&sigs, 2));
    media(100, 2);
    std::vector<ioc_rfc2833_sig> third = {start_sig(3, 100)};
    ASSERT_EQ(0, send(&third, 1));
    media(102, 1);
    media(103, 1, 28 - 12);   // room for two blocks only
    std::vector<Frame> f = out();
    ASSERT_EQ(4u, f.size());
    auto block = [](bool more, uint32_t off) {
        uint32_t h = (more ? 0x80000000u : 0) | uint32_t(kEvent) << 24 | off << 10 | 4;
        return Bytes{uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
    };
    auto word = [](uint8_t code, bool end, uint16_t dur) {
        return Bytes{code, uint8_t((end ? 0x80 : 0) | 10), uint8_t(dur >> 8), uint8_t(dur)};
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // signal 1 from packet 100 (timestamp 8000), 2 from 101 (8160), 3 from 102 (8320)
    const Bytes want[4] = {
        cat({block(false, 0), word(1, false, 160)}),
        cat({block(true, 160), block(false, 0), word(1, false, 320), word(2, false, 160)}),
        cat({block(true, 320), block(true, 160), block(false, 0), word(1, false, 480), word(2, false, 320),
             word(3, false, 160)}),
        cat({block(true, 480), block(false, 320), word(1, false, 640), word(2, false, 480)}),
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(f[size_t(i)].payload.size(), 12u);
        EXPECT_EQ(0x80, f[size_t(i)].payload[0]);
        EXPECT_EQ(kRed, f[size_t(i)].payload[1]) << "redundancy type, no marker";
        uint32_t ts = uint32_t(8000 + 160 * i);
        EXPECT_EQ(ts, uint32_t(f[size_t(i)].payload[4] << 24 | f[size_t(i)].payload[5] << 16 |
                               f[size_t(i)].payload[6] << 8 | f[size_t(i)].payload[7]))
            << "the packet's own timestamp";
        EXPECT_EQ(want[i], Bytes(f[size_t(i)].payload.begin() + 12, f[size_t(i)].payload.end()));
        EXPECT_TRUE(f[size_t(i)].udp_sum_ok);
        EXPECT_EQ(f[size_t(i)].tot_len, 20 + 8 + f[size_t(i)].payload.size());
    }
}

}  // namespace
}  // namespace relay_test
