// B-channel data mode against the expectation fake of the framer device:
// the read-244 records as the receive service turns them into events, the
// write-243 record's header, the ring reset and the device failures.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_gw.h"
#include "isdn/layer1/bch_data.h"
#include "tests/support/bytes.h"
#include "tests/support/framer_devices.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "tests/unit/isdn/fake_framer.h"

namespace {

using isdn_test::Event;
using tg_test::Bytes;
using tg_test::pattern;

constexpr char kInvalid[] = "Invalid GBSB_L2RxBCHDataService \r\n";

class BchDataFake : public testing::Test {
protected:
    void SetUp() override {
        tg_test::isdn_start_state();
        isdn_test::clear_traces();
        isdn_test::clear_events();
        memset(&fake_fr, 0, sizeof fake_fr);
        ASSERT_EQ(0, fake_framer_register());
        ASSERT_TRUE(tg_test::open_framer_devices());
    }
    void TearDown() override {
        tg_test::close_framer_devices();
        fake_framer_unregister();
    }

    // A read-244 record as the driver builds it: the length's high byte (5
    // from 0x500 on), its low byte, the status, then the bytes.
    static Bytes record(unsigned L, const Bytes &bytes, uint8_t status = PEB_SLOT_GOOD) {
        Bytes r{static_cast<uint8_t>(L >= 0x500 ? 5 : L >> 8), static_cast<uint8_t>(L & 0xFF), status};
        r.insert(r.end(), bytes.begin(), bytes.end());
        return r;
    }
    static Event event(uint8_t port, uint8_t flag, const Bytes &data, size_t from, size_t to) {
        Event e{port, IPS_EVT_DATA_XFER, {flag}};
        e.data.insert(e.data.end(), data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
        return e;
    }
    static Bytes written_243(unsigned i) {
        const fake_bch_rec &r = fake_fr.bch_out[i];
        return Bytes(r.bytes, r.bytes + r.size);
    }
};

// Record length L (frame bytes with the status byte) -> the events.
TEST_F(BchDataFake, ReceivedRecordsBecomeEventsOfAtMost800DataBytes) {
    struct Case {
        unsigned L;
        std::vector<std::pair<unsigned, unsigned>> events;  // {first data byte, end}
    } cases[] = {
        {1, {{0, 0}}},
        {2, {{0, 1}}},
        {800, {{0, 799}}},
        {801, {{0, 800}, {800, 800}}},
        {802, {{0, 800}, {800, 801}}},
        {1504, {{0, 800}, {800, 1503}}},
        {1505, {{0, 800}, {800, 1504}}},
        {1535, {{0, 800}, {800, 1504}}},  // its last 30 data bytes dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.L);
        isdn_test::clear_events();
        g_line_id.store(7);
        const Bytes frame = pattern(c.L, static_cast<uint8_t>(c.L));  // data, then the framer's status byte
        ASSERT_EQ(0, fake_framer_push_bch(record(c.L, frame).data(), static_cast<unsigned>(3 + c.L)));
        GBSB_L2RxBCHDataService();
        std::vector<Event> want;
        for (size_t i = 0; i < c.events.size(); ++i)
            want.push_back(event(7, i + 1 < c.events.size() ? 1 : 0, frame, c.events[i].first, c.events[i].second));
        EXPECT_EQ(want, isdn_test::events());
        EXPECT_EQ(0, isdn_test::trace_count(kInvalid));
    }
}

TEST_F(BchDataFake, ErroredRecordIsForwardedLikeAGoodOne) {
    g_line_id.store(29);
    const Bytes frame = pattern(11, 3);
    fake_framer_push_bch(record(11, frame, PEB_SLOT_ERRORED).data(), 14);
    GBSB_L2RxBCHDataService();
    EXPECT_EQ(std::vector<Event>{event(29, 0, frame, 0, 10)}, isdn_test::events());
}

// Nothing in the ring, a failed read, length 0, no port in data mode.
TEST_F(BchDataFake, WhatIsNotAFrameSendsNothing) {
    struct Case {
        const char *what;
        Bytes rec;
        uint8_t line_id;
        long fail;
        int traces;
    } cases[] = {
        {"empty ring", {}, 3, 0, 0},
        {"read fails", record(10, pattern(10, 1)), 3, -EIO, 0},
        {"length 0", record(0, {}), 3, 0, 1},
        {"no port", record(10, pattern(10, 1)), 0xFF, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        isdn_test::clear_traces();
        fake_fr.bch_in_count = 0;
        if (!c.rec.empty()) fake_framer_push_bch(c.rec.data(), static_cast<unsigned>(c.rec.size()));
        fake_fr.bch_read_fail = c.fail;
        g_line_id.store(c.line_id);
        const unsigned reads = fake_fr.bch_reads;
        GBSB_L2RxBCHDataService();
        EXPECT_EQ(reads + 1, fake_fr.bch_reads);
        EXPECT_TRUE(isdn_test::events().empty());
        EXPECT_EQ(c.traces, isdn_test::trace_count(kInvalid));
    }
}

// The header of write 243: byte 0 the length's high part (0-5), byte 1
// its low byte; nothing else of the slot.
TEST_F(BchDataFake, PacketRecordHeader) {
    struct Case {
        unsigned held, n;
        uint8_t hi, lo;
    } cases[] = {{0, 0, 0, 0}, {0, 255, 0, 0xFF}, {0, 256, 1, 0x00}, {600, 300, 3, 0x84}, {0, 1280, 5, 0x00},
                 {1000, 504, 5, 0xE0}};
    unsigned i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held + c.n);
        const Bytes all = pattern(c.held + c.n, static_cast<uint8_t>(c.n));
        if (c.held) ppp_store_data_to_tmpbuf(static_cast<uint16_t>(c.held + 1), all.data());
        const uint16_t field = static_cast<uint16_t>(c.n + 1);
        ppp_xferdata(0, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), all.data() + c.held);
        ASSERT_EQ(i + 1, fake_fr.nbch_out);
        Bytes want{c.hi, c.lo};
        want.insert(want.end(), all.begin(), all.end());
        EXPECT_EQ(want, written_243(i));
        EXPECT_EQ(0u, bch_tmp_flag);
        ++i;
    }
}

TEST_F(BchDataFake, ClearingEmptiesTheSlotsAndTheDriversRings) {
    for (DEV_BCH_buf &s : T_L1_PEB_Bch_tx_buf) {
        s.status = PEB_SLOT_PENDING;
        s.addr = 77;
    }
    BchPebQFront = 3;
    BchPebQRear = 4;
    T_L1_PEB_Bch_rx_head = T_L1_PEB_Bch_rx_tail = 2;
    PPP_ClearPEBBchTxRxBuffer();
    for (const DEV_BCH_buf &s : T_L1_PEB_Bch_tx_buf) {
        EXPECT_EQ(PEB_SLOT_GOOD, s.status);
        EXPECT_EQ(0, s.addr);
    }
    EXPECT_EQ(0, BchPebQFront + BchPebQRear + T_L1_PEB_Bch_rx_head + T_L1_PEB_Bch_rx_tail);
    ASSERT_EQ(1u, fake_fr.nwrites);
    EXPECT_EQ(PEB_WR_BCH_RESET, fake_fr.writes[0][0]);
    EXPECT_EQ(0, fake_fr.writes[0][1]);
    EXPECT_EQ(&T_L1_PEB_Bch_tx_buf[0], BCH_GetAvailableBCHTxBuffer());
    EXPECT_EQ(nullptr, Bch_GetPEBTxBufferFront());
}

// disable_ppp acts for the port in data mode only.
TEST_F(BchDataFake, DisableOnlyForThePortInDataMode) {
    struct Case {
        uint8_t line_id, port;
        bool ends;
    } cases[] = {{4, 4, true}, {4, 5, false}, {0xFF, 0xFF, false}, {0xFF, 4, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.line_id) << " " << int(c.port));
        fake_fr.nwrites = 0;
        g_line_id.store(c.line_id);
        disable_ppp(c.port);
        EXPECT_EQ(c.ends ? 0xFF : c.line_id, g_line_id.load());
        // the ring reset, then MODE2, 0x8B, 0xA2, TSEL2, IMR4, IMR5
        EXPECT_EQ(c.ends ? 7u : 0u, fake_fr.nwrites);
    }
}

TEST_F(BchDataFake, DeviceFailuresAreIgnored) {
    fake_fr.fail = -EIO;
    g_line_id.store(2);
    isdn_test::dispatch_command(2, IPS_CMD_DATA_XFER, Bytes{0, 1, 2});
    disable_ppp(2);
    EXPECT_EQ(0xFF, g_line_id.load());
    EXPECT_EQ(0u, bch_tmp_flag);
}

// The FIFO routines without caller: at most 32 bytes a chunk, counted both ways.
TEST_F(BchDataFake, DirectFifoRoutines) {
    const Bytes data = pattern(40, 9);
    struct Case {
        uint32_t remaining, count, written;
    } cases[] = {{40, 0, 32}, {5, 30, 2}, {0, 0, 0}, {3, 0, 3}};
    for (const Case &c : cases) {
        fake_fr.nwrites = 0;
        uint32_t remaining = c.remaining, count = c.count;
        PPP_BchHDLCWriteFIFO(data.data(), &remaining, &count);
        ASSERT_EQ(c.written, fake_fr.nwrites);
        for (unsigned i = 0; i < c.written; ++i) {
            EXPECT_EQ(PEB2256_FIFO2, fake_fr.writes[i][0]);
            EXPECT_EQ(data[i], fake_fr.writes[i][1]);
        }
        EXPECT_EQ(c.remaining - c.written, remaining);
        EXPECT_EQ(c.count + c.written, count);
    }
    fake_fr.regs[0x98] = 0x40;
    EXPECT_EQ(1, PPP_BchHDLCCanWriteFIFO());
    fake_fr.regs[0x98] = 0xBF;
    EXPECT_EQ(0, PPP_BchHDLCCanWriteFIFO());
    fake_fr.nwrites = 0;
    PPP_BchHDLCTxFIFO();
    PPP_BchHDLCLastTxFIFO();
    ASSERT_EQ(2u, fake_fr.nwrites);
    EXPECT_EQ(0x88, fake_fr.writes[0][0]);
    EXPECT_EQ(0x08, fake_fr.writes[0][1]);
    EXPECT_EQ(0x88, fake_fr.writes[1][0]);
    EXPECT_EQ(0x0A, fake_fr.writes[1][1]);
}

}  // namespace
