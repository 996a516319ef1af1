// HDLC rings: frames through both controllers, both ways, at their limits.
#include <gmock/gmock.h>

#include <thread>

#include "tests/component/framerdrv/framer_fixture.h"

namespace {

constexpr uint8_t kGoodStatusByte = PEB2256_RSIS_VFR | PEB2256_RSIS_CRC;
constexpr uint8_t kBchSlot = 5;

// Two frames written back to back while the first one's transmit-pool
// interrupt is held: the second must wait, not splice into the first.
TEST_F(FramerTest, BackToBackFramesArriveIntactAndInOrder) {
    program();
    data_mode(kBchSlot);
    pump();
    const struct { unsigned code; uint8_t rec; unsigned ctrl; size_t len; } cases[] = {
        {PEB_WR_DCH_FRAME, E1_REC_DCH_FRAME, 0, 40},
        {PEB_WR_DCH_FRAME, E1_REC_DCH_FRAME, 0, 266},
        {PEB_WR_BCH_FRAME, E1_REC_BCH_FRAME, 1, 700},
        {PEB_WR_BCH_FRAME, E1_REC_BCH_FRAME, 1, 1536},
    };
    for (auto &c : cases) {
        Bytes a = pattern(c.len, 1), b = pattern(c.len, 100);
        m_->framer->hold_xpr(c.ctrl, true);
        ASSERT_EQ(write_frame(c.code, a), 0);
        ASSERT_EQ(write_frame(c.code, b), 0);
        m_->framer->hold_xpr(c.ctrl, false);
        pump();
        EXPECT_EQ(peer_->frames(c.rec), (std::vector<Bytes>{a, b})) << c.len;
    }
}

TEST_F(FramerTest, PacedTransmitDrainsAtLineRate) {
    m_->framer->set_tx_mode(hw::TxMode::Paced);
    program();
    Bytes a = pattern(100, 1), b = pattern(10, 2);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, a), 0);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, b), 0);
    m_->framer->advance(99 * hw::Peb2256Model::kByteNs);
    EXPECT_TRUE(peer_->frames(E1_REC_DCH_FRAME).empty());
    // 32-byte chunks: each one's XPR brings the next
    for (int i = 0; i < 4; ++i) m_->framer->advance(32 * hw::Peb2256Model::kByteNs);
    EXPECT_EQ(peer_->frames(E1_REC_DCH_FRAME), (std::vector<Bytes>{a, b}));
    EXPECT_EQ(m_->framer->tx_underruns(0), 0u);
}

// The driver is too late with the next chunk: the line underruns, the
// frame is lost, and the frames queued behind it still go.
TEST_F(FramerTest, PacedUnderrunDoesNotStallTheRing) {
    m_->framer->set_tx_mode(hw::TxMode::Paced);
    program();
    m_->framer->hold_xpr(0, true);
    Bytes a = pattern(100, 1), b = pattern(50, 2);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, a), 0);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, b), 0);
    m_->framer->advance(100 * hw::Peb2256Model::kByteNs);
    m_->framer->hold_xpr(0, false);
    m_->framer->advance(200 * hw::Peb2256Model::kByteNs);
    LineOut out = line_out();
    EXPECT_EQ(out.underruns, 1);
    EXPECT_EQ(out.frames, std::vector<Bytes>{b});
    Bytes c = pattern(20, 3);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, c), 0);
    m_->framer->advance(40 * hw::Peb2256Model::kByteNs);
    EXPECT_EQ(peer_->frames(E1_REC_DCH_FRAME), std::vector<Bytes>{c});
}

// The underrun strikes after the frame's last chunk is loaded: that frame
// is lost, the one queued behind it (not started yet) still goes.
TEST_F(FramerTest, UnderrunInTheLastChunkKeepsTheNextFrame) {
    m_->framer->set_tx_mode(hw::TxMode::Paced);
    program();
    Bytes a = pattern(40, 1), b = pattern(20, 2);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, a), 0);
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, b), 0);
    m_->framer->advance(32 * hw::Peb2256Model::kByteNs);   // a's end is in the FIFO
    m_->framer->inject_tx_underrun(0);
    m_->framer->advance(100 * hw::Peb2256Model::kByteNs);
    LineOut out = line_out();
    EXPECT_EQ(out.underruns, 1);
    EXPECT_EQ(out.frames, std::vector<Bytes>{b});
    EXPECT_EQ(DEV_PebQFront, DEV_PebQRear);
}

// Two callers on one descriptor: each frame takes its own slot.
TEST_F(FramerTest, ConcurrentWritersNeverShareASlot) {
    program();
    m_->framer->hold_xpr(0, true);
    auto writer = [this](uint8_t seed) {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(write_frame(PEB_WR_DCH_FRAME, pattern(40 + i, uint8_t(seed + i))), 0);
    };
    std::thread t1(writer, 0), t2(writer, 100);
    t1.join();
    t2.join();
    m_->framer->hold_xpr(0, false);
    pump();
    std::vector<Bytes> want;
    for (uint8_t seed : {0, 100})
        for (int i = 0; i < 20; ++i) want.push_back(pattern(40 + i, uint8_t(seed + i)));
    EXPECT_THAT(peer_->frames(E1_REC_DCH_FRAME), testing::UnorderedElementsAreArray(want));
}

TEST_F(FramerTest, BadCrcFrameLeavesNothingBehindInItsSlot) {
    program();
    Bytes bad = pattern(300, 0x40), good = pattern(45, 0x10);
    peer_->dch_bad_crc(bad);
    peer_->dch(good);
    pump();
    Rx rx;
    ASSERT_TRUE(read_frame(PEB_RD_DCH_FRAME, &rx));
    EXPECT_EQ(rx.status, PEB_SLOT_GOOD);
    EXPECT_EQ(rx.length, good.size());
    EXPECT_EQ(rx.data, good);
    EXPECT_FALSE(read_frame(PEB_RD_DCH_FRAME, &rx));
}

TEST_F(FramerTest, DchReceiveLengthsAndStatus) {
    program();
    const struct { size_t len; uint8_t status; } cases[] = {
        {1, PEB_SLOT_GOOD}, {31, PEB_SLOT_GOOD}, {32, PEB_SLOT_GOOD}, {33, PEB_SLOT_GOOD}, {255, PEB_SLOT_GOOD},
        {256, PEB_SLOT_GOOD}, {264, PEB_SLOT_GOOD}, {265, PEB_SLOT_ERRORED}, {300, PEB_SLOT_ERRORED},
        {1000, PEB_SLOT_ERRORED}};
    for (auto &c : cases) {
        Bytes f = pattern(c.len, uint8_t(c.len));
        peer_->dch(f);
        pump();
        Rx rx;
        ASSERT_TRUE(read_frame(PEB_RD_DCH_FRAME, &rx)) << c.len;
        // the record's high part is a flag: 1 for any length above 255
        EXPECT_EQ(rx.length, c.len > 255 ? 256 + (c.len & 0xFF) : c.len) << c.len;
        EXPECT_EQ(rx.status, c.status) << c.len;
        if (c.status == PEB_SLOT_GOOD) {
            EXPECT_EQ(rx.data, f) << c.len;
        }
        EXPECT_LE(rx.data.size(), size_t(PEB_DCH_BUF_SIZE));
    }
    // the errored ones did not spoil the slots for a good frame
    Bytes f = pattern(40, 1);
    peer_->dch(f);
    pump();
    Rx rx;
    ASSERT_TRUE(read_frame(PEB_RD_DCH_FRAME, &rx));
    EXPECT_EQ(rx.status, PEB_SLOT_GOOD);
    EXPECT_EQ(rx.data, f);
}

TEST_F(FramerTest, BadCrcAndAbortedFramesAreNotDelivered) {
    program();
    Bytes good = pattern(20, 5);
    peer_->dch_bad_crc(pattern(20, 1));
    peer_->dch_abort(pattern(50, 2));
    peer_->dch(good);
    pump();
    Rx rx;
    ASSERT_TRUE(read_frame(PEB_RD_DCH_FRAME, &rx));
    EXPECT_EQ(rx.data, good);
    EXPECT_FALSE(read_frame(PEB_RD_DCH_FRAME, &rx));
}

TEST_F(FramerTest, FullReceiveRingDropsTheNewestAndNeverReadsEmpty) {
    program();
    data_mode(kBchSlot);
    pump();
    const struct { unsigned code; unsigned slots; bool bch; } rings[] = {
        {PEB_RD_DCH_FRAME, PEB_DCH_RING_SLOTS, false}, {PEB_RD_BCH_FRAME, PEB_BCH_RING_SLOTS, true}};
    for (auto &r : rings) {
        for (unsigned extra : {0u, 1u}) {
            unsigned sent = r.slots + extra;
            unsigned dropped_before = r.bch ? DEV_BchRxDropped : DEV_PebRxDropped;
            for (unsigned i = 0; i < sent; ++i) {
                if (r.bch)
                    peer_->bch(kBchSlot, pattern(40, uint8_t(i)));
                else
                    peer_->dch(pattern(40, uint8_t(i)));
            }
            pump();
            unsigned dropped = (r.bch ? DEV_BchRxDropped : DEV_PebRxDropped) - dropped_before;
            EXPECT_EQ(dropped, extra + 1) << sent << " sent";
            // the oldest slots-1 frames, in order
            for (unsigned i = 0; i < r.slots - 1; ++i) {
                Rx rx;
                ASSERT_TRUE(read_frame(r.code, &rx)) << sent << " sent, frame " << i;
                Bytes want = pattern(40, uint8_t(i));
                if (r.bch) want.push_back(kGoodStatusByte);
                EXPECT_EQ(rx.data, want) << sent << " sent, frame " << i;
            }
            Rx rx;
            EXPECT_FALSE(read_frame(r.code, &rx));
        }
    }
}

// The second controller hands over the frame with its status byte; its
// length counts that byte.
TEST_F(FramerTest, BchRoundTripsEveryLengthUpTo1503) {
    program();
    data_mode(kBchSlot);
    pump();
    for (size_t n = 1; n <= 1505; ++n) {
        Bytes f = pattern(n, uint8_t(n * 3));
        peer_->bch(kBchSlot, f);
        pump();
        Rx rx;
        ASSERT_TRUE(read_frame(PEB_RD_BCH_FRAME, &rx)) << n;
        ASSERT_EQ(rx.length, n + 1) << n;
        if (n <= 1503) {
            ASSERT_EQ(rx.status, PEB_SLOT_GOOD) << n;
            Bytes want = f;
            want.push_back(kGoodStatusByte);
            ASSERT_EQ(rx.data, want) << n;
        } else {
            ASSERT_EQ(rx.status, PEB_SLOT_ERRORED) << n;
        }
        ASSERT_EQ(write_frame(PEB_WR_BCH_FRAME, f), 0) << n;
        pump();
        auto out = peer_->receive();
        ASSERT_EQ(out.size(), 1u) << n;
        ASSERT_EQ(out[0].type, E1_REC_BCH_FRAME);
        ASSERT_EQ(out[0].timeslot, kBchSlot);
        ASSERT_EQ(out[0].data, f) << n;
    }
}

TEST_F(FramerTest, BchRecordHeaderCarriesTheLengthsHighPart) {
    program();
    data_mode(kBchSlot);
    pump();
    const struct { size_t len; uint8_t hi; } cases[] = {{254, 0}, {255, 1}, {511, 2}, {1279, 5}, {1200, 4}};
    for (auto &c : cases) {
        peer_->bch(kBchSlot, pattern(c.len, 1));
        pump();
        uint8_t buf[PEB_RX_BCH_RECORD_MAX];
        ASSERT_EQ(kf_dev_read(peb_, buf, PEB_RD_BCH_FRAME), 0);
        EXPECT_EQ(buf[0], c.hi) << c.len;
        EXPECT_EQ(buf[1], uint8_t(c.len + 1)) << c.len;
    }
}

TEST_F(FramerTest, BchResetEmptiesBothRingsWithoutTheBuffer) {
    program();
    data_mode(kBchSlot);
    pump();
    peer_->bch(kBchSlot, pattern(10, 1));
    pump();
    EXPECT_EQ(kf_dev_write(peb_, nullptr, PEB_WR_BCH_RESET), 0);
    Rx rx;
    EXPECT_FALSE(read_frame(PEB_RD_BCH_FRAME, &rx));
    peer_->bch(kBchSlot, pattern(10, 2));
    pump();
    EXPECT_EQ(kf_dev_write(peb_, nullptr, PEB_WR_BCH_RESET_ALT), 0);
    EXPECT_FALSE(read_frame(PEB_RD_BCH_FRAME, &rx));
}

TEST_F(FramerTest, BchFramesOfOtherTimeSlotsAreNotReceived) {
    program();
    data_mode(kBchSlot);
    pump();
    peer_->bch(kBchSlot + 1, pattern(10, 1));
    pump();
    Rx rx;
    EXPECT_FALSE(read_frame(PEB_RD_BCH_FRAME, &rx));
}

}  // namespace

namespace {

// A B-channel reset in the middle of a frame, either way: what was cut
// never reaches the line or the reader as a good frame.
TEST_F(FramerTest, BchResetMidFrameNeitherSplicesNorDeliversTheRest) {
    program();
    data_mode(kBchSlot);
    pump();
    for (unsigned code : {unsigned(PEB_WR_BCH_RESET), unsigned(PEB_WR_BCH_RESET_ALT)}) {
        // transmit: the first chunk of a long frame is out, its XPR held
        m_->framer->hold_xpr(1, true);
        ASSERT_EQ(write_frame(PEB_WR_BCH_FRAME, pattern(700, 1)), 0);
        EXPECT_EQ(kf_dev_write(peb_, nullptr, code), 0);
        m_->framer->hold_xpr(1, false);
        pump();
        Bytes next = pattern(40, 2);
        ASSERT_EQ(write_frame(PEB_WR_BCH_FRAME, next), 0);
        pump();
        EXPECT_EQ(peer_->frames(E1_REC_BCH_FRAME), std::vector<Bytes>{next}) << code;

        // receive: the reset falls between two blocks of a frame
        Bytes cut = pattern(100, 3);
        ASSERT_EQ(wreg(PEB2256_IMR4, 0xFF), 0);       // hold the frame in the FIFO
        peer_->bch(kBchSlot, cut);
        pump();
        ASSERT_EQ(wreg(PEB2256_IMR4, 0xFE), 0);       // only its first block
        ASSERT_EQ(wreg(PEB2256_IMR4, 0xFF), 0);
        EXPECT_EQ(kf_dev_write(peb_, nullptr, code), 0);
        ASSERT_EQ(wreg(PEB2256_IMR4, 0xDE), 0);
        pump();
        Rx rx;
        while (read_frame(PEB_RD_BCH_FRAME, &rx)) EXPECT_NE(rx.status, PEB_SLOT_GOOD) << code;
        Bytes good = pattern(50, 4);
        peer_->bch(kBchSlot, good);
        pump();
        ASSERT_TRUE(read_frame(PEB_RD_BCH_FRAME, &rx)) << code;
        good.push_back(kGoodStatusByte);
        EXPECT_EQ(rx.status, PEB_SLOT_GOOD) << code;
        EXPECT_EQ(rx.data, good) << code;
    }
}

}  // namespace
