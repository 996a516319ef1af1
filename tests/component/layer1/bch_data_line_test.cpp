// B-channel data mode on the real line (LAPD's line fixture: framerdrv in
// the facade, the PEB2256 model and the scripted far end, here sending and
// taking B-channel records).  The gateway core's dispatch (its double)
// switches data mode and hands over the parts; the stack's passes run in
// virtual time.  The frames' bytes are the check: no outside peer speaks
// this mode.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "isdn/layer1/bch_data.h"
#include "isdn/layer3/layer3.h"
#include "tests/component/lapd/lapd_line_fixture.h"
#include "tests/support/bytes.h"

namespace {

using hw::RegWrite;
using isdn_test::Event;
using tg_test::Bytes;
using tg_test::pattern;

constexpr char kRefused[] = "refused";

class BchLine : public lapd_line::LapdLine {
protected:
    void SetUp() override {
        LapdLine::SetUp();
        framer = hw::models()->framer;
        line_up();
        line->receive();
        isdn_test::clear_events();
        isdn_test::clear_traces();
        framer->clear_write_log();
    }

    static void start(uint8_t port) { isdn_test::dispatch_command(port, IPS_CMD_DATA_MODE_START, {}); }
    static void stop(uint8_t port) { isdn_test::dispatch_command(port, IPS_CMD_DATA_MODE_STOP, {}); }
    // Command 192: the length field counts the flag byte; data may be
    // shorter than the field says (the dispatch reads what it is given).
    static void part(uint8_t port, uint8_t flag, uint16_t field, const Bytes &data) {
        std::vector<uint8_t> msg{IPS_CMD_DATA_XFER, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), flag};
        msg.insert(msg.end(), data.begin(), data.end());
        msg.resize(msg.size() + 2);
        isdn_test::dispatch_command(port, msg.data());
    }

    static std::vector<RegWrite> on_writes(uint8_t slot) {
        return {{PEB2256_MODE2, 0x88}, {0x8B, 0x48}, {0xA2, 0xFF}, {PEB2256_TSEL2, slot},
                {PEB2256_IMR4, 0xDE},  {PEB2256_IMR5, 0x7F}};
    }
    static std::vector<RegWrite> off_writes() {
        return {{PEB2256_MODE2, 0}, {0x8B, 0}, {0xA2, 0}, {PEB2256_TSEL2, 0}, {PEB2256_IMR4, 0xFF}, {PEB2256_IMR5, 0xFF}};
    }
    // B-channel frames the board sent since the last call, with their slots.
    std::vector<scriptline::Record> bch_out() {
        std::vector<scriptline::Record> out;
        for (auto &r : line->receive())
            if (r.type == E1_REC_BCH_FRAME) out.push_back(r);
        return out;
    }
    static std::vector<Event> data_events() {
        std::vector<Event> out;
        for (auto &e : isdn_test::events())
            if (e.code == IPS_EVT_DATA_XFER) out.push_back(e);
        isdn_test::clear_events();
        return out;
    }
    // The events a frame of these data bytes gives: 800 data bytes at most each.
    static std::vector<Event> events_of(uint8_t port, const Bytes &data) {
        std::vector<Event> want;
        for (size_t at = 0;; at += 800) {
            const size_t end = std::min(data.size(), at + 800);
            const bool more = data.size() - at >= 800;
            Event e{port, IPS_EVT_DATA_XFER, {static_cast<uint8_t>(more ? 1 : 0)}};
            e.data.insert(e.data.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(end));
            want.push_back(e);
            if (!more) return want;
        }
    }

    hw::Peb2256Model *framer = nullptr;
};

TEST_F(BchLine, DataModeUsesThePortsSlotOnly) {
    struct Case {
        uint8_t port, slot;
    } cases[] = {{0, 1}, {14, 15}, {15, 17}, {29, 31}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.port));
        framer->clear_write_log();
        start(c.port);
        EXPECT_EQ(on_writes(c.slot), framer->write_log());
        EXPECT_EQ(c.port, g_line_id.load());
        EXPECT_EQ(1, isdn_test::trace_count(" data mode " + std::to_string(c.slot) + "\n"));

        const Bytes in = pattern(40, c.slot), out = pattern(20, c.port);
        line->bch(static_cast<uint8_t>(c.slot == 1 ? 2 : c.slot - 1), pattern(9, 1));  // another slot
        line->bch(c.slot, in);
        part(c.port, 0, 21, out);
        run_ms(40);
        EXPECT_EQ(events_of(c.port, in), data_events());
        const auto sent = bch_out();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.slot, sent[0].timeslot);
        EXPECT_EQ(out, sent[0].data);

        framer->clear_write_log();
        stop(c.port);
        EXPECT_EQ(off_writes(), framer->write_log());
        EXPECT_EQ(0xFF, g_line_id.load());
        line->bch(c.slot, in);
        run_ms(40);
        EXPECT_TRUE(data_events().empty());
    }
}

// Held part and length field -> what goes on the line.  Each part's data
// is its own pattern; a frame lists the parts it carries.
TEST_F(BchLine, PartsBecomeFrames) {
    struct Part {
        uint8_t flag;
        uint16_t field;  // the flag byte and the data
    };
    struct Case {
        const char *what;
        std::vector<Part> parts;
        std::vector<std::vector<int>> frames;
        int refused;
    } cases[] = {
        {"600 held, then 300", {{1, 601}, {0, 301}}, {{0, 1}}, 0},
        {"1504 data bytes", {{0, 1505}}, {{0}}, 0},
        {"1505 data bytes dropped", {{0, 1506}}, {}, 0},
        {"empty last part", {{0, 1}}, {{0}}, 0},
        {"length field 0", {{0, 0}}, {}, 0},
        {"a flag other than 1 is a last part", {{7, 11}}, {{0}}, 0},
        {"first part held twice: the second stands", {{1, 11}, {1, 6}, {0, 4}}, {{1, 2}}, 0},
        {"held 1504 and an empty last part", {{1, 1505}, {0, 1}}, {{0, 1}}, 0},
        {"first part of length 0 refused, held part released", {{1, 11}, {1, 0}, {0, 6}}, {{2}}, 1},
        {"first part above 1504 refused, held part released", {{1, 11}, {1, 1506}, {0, 6}}, {{2}}, 1},
        {"held 1000 and 600 refused, released", {{1, 1001}, {0, 601}, {0, 4}}, {{2}}, 1},
        {"last part above 1504 dropped, held part kept", {{1, 11}, {0, 1506}, {0, 6}}, {{0, 2}}, 0},
    };
    start(4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        isdn_test::clear_traces();
        std::vector<Bytes> data;
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const Part &p = c.parts[i];
            data.push_back(pattern(p.field ? p.field - 1u : 0u, static_cast<uint8_t>(17 * i + 1)));
            part(4, p.flag, p.field, data.back());
        }
        run_ms(400);  // 1504 bytes in chunks of 32
        std::vector<Bytes> want;
        for (const auto &f : c.frames) {
            Bytes b;
            for (int i : f) b.insert(b.end(), data[static_cast<size_t>(i)].begin(), data[static_cast<size_t>(i)].end());
            want.push_back(b);
        }
        std::vector<Bytes> got;
        for (auto &r : bch_out()) got.push_back(r.data);
        EXPECT_EQ(want, got);
        EXPECT_EQ(c.refused, isdn_test::trace_count(kRefused));
        EXPECT_EQ(0u, bch_tmp_flag) << "nothing held at the end";
    }
}

// Frames of 1-1503 data bytes as the model delivers them, its status byte
// after the data: events of at most 800 data bytes, the status byte not
// among them.
TEST_F(BchLine, ReceivedFramesBecomeEvents) {
    start(20);
    for (size_t n : {1u, 2u, 799u, 800u, 801u, 1200u, 1503u}) {
        SCOPED_TRACE(n);
        const Bytes in = pattern(n, static_cast<uint8_t>(n));
        line->bch(22, in);
        run_ms(60);
        EXPECT_EQ(events_of(20, in), data_events());
    }
    EXPECT_EQ(0, isdn_test::trace_count("Invalid GBSB_L2RxBCHDataService"));
}

// A second start moves data mode without switching the first slot off.
TEST_F(BchLine, SecondStartMovesDataMode) {
    start(3);
    framer->clear_write_log();
    start(9);
    EXPECT_EQ(on_writes(10), framer->write_log());
    line->bch(4, pattern(5, 1));
    line->bch(10, pattern(6, 2));
    run_ms(40);
    EXPECT_EQ(events_of(9, pattern(6, 2)), data_events());
}

// Command 190 for another port (the gateway core's thread) while layer 3
// clears the call of the port in data mode (layer3_main): whichever takes
// the data-mode lock first, the new port ends in data mode.
TEST_F(BchLine, StartForAnotherPortWhileTheOldPortsCallIsCleared) {
    LAYER3_Init();
    const uint8_t disconnect[] = {0x08, 0x02, 0x00, 0x21, 0x45, 0x08, 0x02, 0x80, 0x90};
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        start(3);
        l3cb[4] = L3CB{L3_U10, L3_ORIGIN_PEER, 2, 0x00, 0x21, 0};
        COM_MAILBOX m{};
        m.type = DL_DATA_IND;
        m.len = sizeof disconnect;
        std::copy(disconnect, disconnect + sizeof disconnect, m.data);
        ASSERT_EQ(1, COM_AddQ(&L2TOL3Q, &m, m.len));
        std::atomic<int> ready{0};
        std::thread gateway_core([&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            start(7);
        });
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        LAYER3_Pass();
        gateway_core.join();
        EXPECT_EQ(7, g_line_id.load());
        EXPECT_EQ(0x88, framer->reg(PEB2256_MODE2));
        EXPECT_EQ(8, framer->reg(PEB2256_TSEL2));
        EXPECT_EQ(L3_U12, l3cb[4].state);
        L3_ClearStateNCr(4);
        stop(7);
    }
}

}  // namespace
