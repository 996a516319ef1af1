// The link against the main control board simulator in lock-step
// (tests/support/link_lockstep.h): reliability under loss, duplication and
// reordering, the retransmission schedule under total loss, corruption,
// and a gateway core that stops reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ctrllink/pt_pkt.h"
#include "ctrllink/pt_pkt_tx.h"
#include "tests/support/link_lockstep.h"

namespace {

using tg_test::Json;
using tg_test::LinkLockStep;
using tg_test::Tapped;

constexpr uint8_t kEventCode = 12;    // an event of the board
constexpr uint8_t kCommandCode = 66;  // a command of the main control board
constexpr uint32_t kSimMarkers = 100000;
constexpr uint64_t kHour = 3600 * 1000;

class LinkVsSimulator : public ::testing::Test {
   protected:
    void SetUp() override { TG_ENTER_LINK_NETNS(); }
};

uint16_t Be16(const std::vector<uint8_t> &d, size_t at) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

bool IsAnswer(const std::vector<uint8_t> &d, uint8_t flag) {
    return d.size() >= PT_PKT_HDR_LEN && d[2] == 0x12 && (d[3] & flag);
}

// The board's data packets to the simulator by sequence number: the times
// each went out and its marker.
struct BoardPacket {
    std::vector<uint64_t> sent;
    uint32_t marker = 0;
};
std::map<uint16_t, BoardPacket> BoardPackets(const std::vector<Tapped> &taps) {
    std::map<uint16_t, BoardPacket> out;
    for (const Tapped &t : taps) {
        if (!t.out || PT_PKT_CLASS_OF(t.d[2]) == PT_PKT_CLASS_CONTROL) continue;
        BoardPacket &p = out[Be16(t.d, 6)];
        p.sent.push_back(t.ms);
        p.marker = tg_test::MarkerOf({t.d.begin() + PT_PKT_HDR_LEN, t.d.end()}).value_or(0);
    }
    return out;
}

// Answers (ACK or NAK) the board read, by the number they name: when.
std::map<uint16_t, std::vector<uint64_t>> AnswersRead(const std::vector<Tapped> &taps, uint8_t flag) {
    std::map<uint16_t, std::vector<uint64_t>> out;
    for (const Tapped &t : taps)
        if (!t.out && IsAnswer(t.d, flag)) out[Be16(t.d, 8)].push_back(t.ms);
    return out;
}

// Elements of random length: one element of id 0x10.
std::vector<uint8_t> RandomElements(std::mt19937 &rng) {
    size_t n = rng() % 60;
    if (n < 2) return {};
    std::vector<uint8_t> e(n);
    for (auto &b : e) b = static_cast<uint8_t>(rng());
    e[0] = 0x10;
    e[1] = static_cast<uint8_t>(n - 2);
    return e;
}

uint64_t NextTick(uint64_t now) { return now / 10 * 10 + 10; }

// ---- reliability ----

class Reliability : public LinkVsSimulator, public ::testing::WithParamInterface<uint64_t> {};

// 500 messages each way under 5 % loss, 5 % duplication and reordering
// (jitter 0-400 ms, 2 % hold-back) in both directions: each is delivered
// exactly once and in send order, or reported failed by its sender after
// five sendings, having arrived at most once, with none of its round trips
// completing in time; no sequence number goes out more than 5 times.
TEST_P(Reliability, EveryMessageOnceInOrderOrReportedFailed) {
    constexpr uint32_t kMessages = 500;
    const std::string faults = "loss=0.05,dup=0.05,jitter=400,holdback=0.02";
    LinkLockStep ls({.seed = GetParam(), .faults_in = faults, .faults_out = faults});
    ASSERT_EQ(ls.why(), "");
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    std::vector<uint32_t> arrivals;  // markers read from "/msg/appmain", in order
    uint32_t posted = 0;
    auto scenario = [&](uint64_t now) -> uint64_t {
        if (now == 0)
            for (uint32_t i = 1; i <= kMessages; ++i) {
                std::vector<uint8_t> e = RandomElements(rng);
                EXPECT_TRUE(ls.SimSend({{"kind", "cmd"}, {"code", kCommandCode}, {"marker", kSimMarkers + i},
                                        {"elements", tg_test::Hex(e.data(), e.size())}})
                                .value("ok", false));
            }
        // the gateway core's tick: at most one message in, one event out
        std::vector<uint8_t> app;
        if (ls.ReadAppMain(&app)) arrivals.push_back(tg_test::MarkerOf(app).value_or(0));
        if (posted < kMessages) {
            EXPECT_EQ(ls.PostEvent(tg_test::MarkedAppMsg(kEventCode, ++posted, RandomElements(rng))), 0);
        }
        bool busy = posted < kMessages || ls.acked.size() + ls.gaveUp.size() < kMessages || ls.AppMainWaiting() > 0;
        return busy ? NextTick(now) : LinkLockStep::kNever;
    };
    ASSERT_TRUE(ls.Run(scenario, kHour)) << ls.why();
    const std::vector<Json> log = ls.sim().Log();

    // the simulator's commands
    std::map<uint32_t, Json> result;
    for (const auto *list : {&ls.acked, &ls.gaveUp})
        for (const Json &r : *list) {
            Json e = r;
            e["failed"] = list == &ls.gaveUp;
            EXPECT_TRUE(result.emplace(r["marker"].get<uint32_t>(), e).second) << "reported twice: " << r;
        }
    ASSERT_EQ(result.size(), kMessages);
    std::map<uint32_t, int> arrived;
    for (uint32_t m : arrivals) ++arrived[m];
    std::vector<uint32_t> inOrder;
    std::map<uint16_t, int> tries;  // the simulator's sendings by sequence number
    for (const Json &l : log)
        if (l["dir"] == "out" && l.value("what", "") == "data" && !l["fault"].contains("dup"))
            tries[l["hdr"]["seq"].get<uint16_t>()]++;
    for (const auto &[m, r] : result) {
        EXPECT_LE(r["sendings"].size(), 5u) << r;
        EXPECT_LE(tries[r["seq"].get<uint16_t>()], 5) << r;
        if (!r["failed"]) {
            EXPECT_EQ(arrived[m], 1) << "command " << m;
            continue;
        }
        EXPECT_EQ(r["sendings"].size(), 5u) << r;
        EXPECT_LE(arrived[m], 1) << "failed command " << m;
        // none of its acknowledgements came back in time
        for (const Json &l : log) {
            if (l["dir"] == "in" && l.contains("hdr") && l["hdr"]["type"] == 0x12 && (l["hdr"]["flags"].get<int>() & 1) &&
                l["hdr"]["ack"] == r["seq"]) {
                EXPECT_TRUE(l["verdict"] == "lost" || l["t"].get<uint64_t>() >= r["t"].get<uint64_t>()) << l;
            }
        }
    }
    for (uint32_t m : arrivals)
        if (!result[m]["failed"]) inOrder.push_back(m);
    EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end())) << "commands out of order";

    // the board's events
    const std::vector<Tapped> taps = ls.Taps();
    const auto packets = BoardPackets(taps);
    const auto acks = AnswersRead(taps, PT_PKT_FLAG_ACK);
    std::map<uint32_t, uint64_t> failedAt;  // marker -> give-up time
    std::set<uint32_t> markers;
    for (const auto &[seq, p] : packets) {
        EXPECT_LE(p.sent.size(), 5u) << "sequence " << seq;
        EXPECT_TRUE(markers.insert(p.marker).second) << "marker " << p.marker << " under two numbers";
        if (p.sent.size() < 5) continue;
        // the first retransmission 300 ms after a packet sent at once, 170
        // after one that waited behind another; the give-up 230 or 250 ms
        // after the fifth sending
        uint64_t giveUp = p.sent[4] + (p.sent[1] - p.sent[0] == 300 ? 230 : 250);
        auto a = acks.find(seq);
        bool inTime = a != acks.end() && std::any_of(a->second.begin(), a->second.end(),
                                                    [&](uint64_t t) { return t < giveUp; });
        if (inTime) continue;
        failedAt[p.marker] = giveUp;
        for (const Json &l : log) {
            if (l["dir"] == "out" && l.value("what", "") == "ack" && l["of"] == seq) {
                EXPECT_TRUE(l["verdict"] == "lost" || l["t"].get<uint64_t>() >= giveUp) << l;
            }
        }
    }
    EXPECT_EQ(markers.size(), kMessages);
    EXPECT_EQ(failedAt.size(), ptPktTxGetGiveUpCount());
    std::map<uint32_t, int> took;
    std::vector<uint32_t> order;
    for (const Json &d : ls.delivered) {
        uint32_t m = d["marker"].get<uint32_t>();
        ++took[m];
        if (!failedAt.count(m)) order.push_back(m);
    }
    for (uint32_t m = 1; m <= kMessages; ++m) {
        if (failedAt.count(m)) EXPECT_LE(took[m], 1) << "failed event " << m;
        else EXPECT_EQ(took[m], 1) << "event " << m;
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "events out of order";

    // the faults were there
    Json counts = ls.sim().Request({{"op", "stats"}})["counts"];
    EXPECT_GT(counts["lost_in"].get<int>(), 0);
    EXPECT_GT(counts["lost_out"].get<int>(), 0);
    EXPECT_GT(counts["repeats"].get<int>(), 0);
    int held = 0;
    for (const Json &l : log) held += l["fault"].contains("held");
    EXPECT_GT(held, 0);
    printf("seed %llu: %zu commands and %zu events failed, %d repeats, %d held back, board time %llu ms\n",
           static_cast<unsigned long long>(GetParam()), ls.gaveUp.size(), failedAt.size(), counts["repeats"].get<int>(),
           held, static_cast<unsigned long long>(ls.Now()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, Reliability, ::testing::Values(4u, 16u));  // each with give-ups

// ---- total loss one way ----

std::vector<uint64_t> Times(const Json &list) { return list.get<std::vector<uint64_t>>(); }

// Nothing of the board reaches the simulator: each event goes out five
// times on the schedule and is given up; the one queued behind goes out at
// the give-up, on the schedule of a packet that waited.
TEST_F(LinkVsSimulator, TotalLossOfTheBoardsEvents) {
    LinkLockStep ls({.faults_in = "loss=1"});
    ASSERT_EQ(ls.why(), "");
    std::vector<std::pair<uint64_t, uint32_t>> giveUps;
    auto scenario = [&](uint64_t now) -> uint64_t {
        if (now == 0) {
            for (uint32_t m : {1u, 2u}) EXPECT_EQ(ls.PostEvent(tg_test::MarkedAppMsg(kEventCode, m)), 0);
        }
        giveUps.push_back({now, ptPktTxGetGiveUpCount()});
        return now == 0 ? 1099 : now == 1099 ? 1100 : LinkLockStep::kNever;
    };
    ASSERT_TRUE(ls.Run(scenario, 10000)) << ls.why();
    EXPECT_EQ(giveUps, (std::vector<std::pair<uint64_t, uint32_t>>{{0, 0}, {1099, 0}, {1100, 1}}));
    auto packets = BoardPackets(ls.Taps());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets.begin()->second.sent, (std::vector<uint64_t>{0, 300, 470, 660, 870}));
    EXPECT_EQ(packets.rbegin()->second.sent, (std::vector<uint64_t>{1100, 1270, 1460, 1670, 1900}));
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 2u);
    EXPECT_TRUE(ls.delivered.empty());
    EXPECT_EQ(ls.Now(), 2150u);  // the second given up 250 ms after its fifth sending
}

// Nothing of the simulator reaches the board: the same schedule on its side.
TEST_F(LinkVsSimulator, TotalLossOfTheSimulatorsCommands) {
    LinkLockStep ls({.faults_out = "loss=1"});
    ASSERT_EQ(ls.why(), "");
    auto scenario = [&](uint64_t) -> uint64_t {
        for (uint32_t m : {1u, 2u})
            EXPECT_TRUE(ls.SimSend({{"kind", "cmd"}, {"code", kCommandCode}, {"marker", m}}).value("ok", false));
        return LinkLockStep::kNever;
    };
    ASSERT_TRUE(ls.Run(scenario, 10000)) << ls.why();
    ASSERT_EQ(ls.gaveUp.size(), 2u);
    EXPECT_TRUE(ls.acked.empty());
    EXPECT_EQ(Times(ls.gaveUp[0]["sendings"]), (std::vector<uint64_t>{0, 300, 470, 660, 870}));
    EXPECT_EQ(ls.gaveUp[0]["t"], 1100);
    EXPECT_EQ(Times(ls.gaveUp[1]["sendings"]), (std::vector<uint64_t>{1100, 1400, 1570, 1760, 1970}));
    EXPECT_EQ(ls.gaveUp[1]["t"], 2200);
    EXPECT_TRUE(ls.Taps().empty());
    std::vector<uint8_t> app;
    EXPECT_FALSE(ls.ReadAppMain(&app));
}

// ---- corruption ----

struct Hit {
    const char *what;
    int offset, bit;
    bool naked;         // the corrupted copy is answered with a NAK
    uint16_t nakFlip;   // what the NAK's number differs by from the packet's
    uint64_t resentAt;  // at once on the NAK, else on the timer
};
const Hit kHits[] = {
    {"length", 5, 0, true, 0, 0},
    {"sequence", 7, 0, true, 1, 300},  // the NAK names another number
    {"flags, no longer reliable", 3, 2, false, 0, 300},
    {"flags", 3, 4, true, 0, 0},
    {"checksum", 10, 7, true, 0, 0},
    {"code", 13, 0, true, 0, 0},
    {"payload", 20, 5, true, 0, 0},
};

class Corruption : public LinkVsSimulator, public ::testing::WithParamInterface<Hit> {};

// One bit of the board's event hit on its way: never taken in, NAKed while
// its flags still ask for an answer, resent at once on the NAK.
TEST_P(Corruption, OfTheBoardsEvent) {
    const Hit &h = GetParam();
    LinkLockStep ls;
    ASSERT_EQ(ls.why(), "");
    Json script = {{{"match", "data"}, {"corrupt", {h.offset, h.bit}}}};
    ASSERT_TRUE(ls.sim().Request({{"op", "faults"}, {"dir", "in"}, {"script", script}}).value("ok", false));
    auto scenario = [&](uint64_t) -> uint64_t {
        EXPECT_EQ(ls.PostEvent(tg_test::MarkedAppMsg(kEventCode, 7, {0x10, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), 0);
        return LinkLockStep::kNever;
    };
    ASSERT_TRUE(ls.Run(scenario, 10000)) << ls.why();
    auto packets = BoardPackets(ls.Taps());
    ASSERT_EQ(packets.size(), 1u);
    const uint16_t seq = packets.begin()->first;
    EXPECT_EQ(packets.begin()->second.sent, (std::vector<uint64_t>{0, h.resentAt}));
    ASSERT_EQ(ls.delivered.size(), 1u);
    EXPECT_EQ(ls.delivered[0]["marker"], 7);
    std::vector<uint16_t> naks;
    for (const Json &l : ls.sim().Log()) {
        if (l.value("what", "") == "nak") naks.push_back(l["of"].get<uint16_t>());
        if (l["dir"] == "in" && !l["fault"].empty()) {
            EXPECT_EQ(l["verdict"].get<std::string>().rfind("invalid", 0), 0u) << l;
        }
    }
    EXPECT_EQ(naks, h.naked ? std::vector<uint16_t>{static_cast<uint16_t>(seq ^ h.nakFlip)} : std::vector<uint16_t>{});
}

// One bit of the simulator's command hit on its way: the same on the
// board's side.
TEST_P(Corruption, OfTheSimulatorsCommand) {
    const Hit &h = GetParam();
    LinkLockStep ls;
    ASSERT_EQ(ls.why(), "");
    Json script = {{{"match", "data"}, {"corrupt", {h.offset, h.bit}}}};
    ASSERT_TRUE(ls.sim().Request({{"op", "faults"}, {"dir", "out"}, {"script", script}}).value("ok", false));
    auto scenario = [&](uint64_t now) -> uint64_t {
        if (now == 0) {
            EXPECT_TRUE(ls.SimSend({{"kind", "cmd"}, {"code", kCommandCode}, {"marker", 9}, {"elements", "100401020304"}})
                            .value("ok", false));
        }
        std::vector<uint8_t> app;
        if (ls.ReadAppMain(&app)) {
            EXPECT_EQ(tg_test::MarkerOf(app), 9u);
        }
        return ls.acked.empty() || ls.AppMainWaiting() ? NextTick(now) : LinkLockStep::kNever;
    };
    ASSERT_TRUE(ls.Run(scenario, 10000)) << ls.why();
    ASSERT_EQ(ls.acked.size(), 1u);
    EXPECT_EQ(Times(ls.acked[0]["sendings"]), (std::vector<uint64_t>{0, h.resentAt}));
    const uint16_t seq = ls.acked[0]["seq"].get<uint16_t>();
    std::vector<uint16_t> naks;  // the board's
    for (const Tapped &t : ls.Taps())
        if (t.out && IsAnswer(t.d, PT_PKT_FLAG_NAK)) naks.push_back(Be16(t.d, 8));
    EXPECT_EQ(naks, h.naked ? std::vector<uint16_t>{static_cast<uint16_t>(seq ^ h.nakFlip)} : std::vector<uint16_t>{});
    std::vector<uint8_t> app;
    EXPECT_FALSE(ls.ReadAppMain(&app));  // taken in once
}

INSTANTIATE_TEST_SUITE_P(Hits, Corruption, ::testing::ValuesIn(kHits), [](const ::testing::TestParamInfo<Hit> &i) {
    std::string n = i.param.what;
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// ---- a gateway core that stops reading ----

// The simulator sends back to back while the gateway core reads nothing for
// 800 ms: the command that meets the full "/msg/appmain" is not answered and
// goes in on a resend; every command arrives exactly once, in order.
TEST_F(LinkVsSimulator, GatewayCoreThatStopsReadingLosesNoCommand) {
    LinkLockStep ls;
    ASSERT_EQ(ls.why(), "");
    std::string elements;
    for (int i = 0; i < 3; ++i) elements += "10fa" + std::string(500, 'a');  // three elements of 250 bytes
    const size_t perMessage = 4 + 12 + 9 + 3 * 252 + 6;  // queue header, Type3 part, the application message
    const uint32_t fit = static_cast<uint32_t>(ls.AppMainFreeBytes() / perMessage), total = fit + 6;
    std::vector<uint32_t> arrivals;
    std::map<uint32_t, uint64_t> arrivedAt;
    auto scenario = [&](uint64_t now) -> uint64_t {
        if (now == 0) {
            for (uint32_t m = 1; m <= total; ++m)
                EXPECT_TRUE(ls.SimSend({{"kind", "cmd"}, {"code", kCommandCode}, {"marker", m}, {"elements", elements}})
                                .value("ok", false));
        }
        std::vector<uint8_t> app;
        if (now >= 800 && ls.ReadAppMain(&app)) {
            arrivals.push_back(tg_test::MarkerOf(app).value_or(0));
            arrivedAt[arrivals.back()] = now;
        }
        return ls.acked.size() + ls.gaveUp.size() < total || ls.AppMainWaiting() ? NextTick(now) : LinkLockStep::kNever;
    };
    ASSERT_TRUE(ls.Run(scenario, 60000)) << ls.why();
    EXPECT_TRUE(ls.gaveUp.empty());
    ASSERT_EQ(ls.acked.size(), total);
    std::vector<uint32_t> all(total);
    for (uint32_t m = 0; m < total; ++m) all[m] = m + 1;
    EXPECT_EQ(arrivals, all);
    // the first that met the full queue: resent until the gateway core read again
    const Json &first = ls.acked[fit];
    EXPECT_EQ(first["marker"], fit + 1);
    EXPECT_GT(first["sendings"].size(), 1u) << first;
    EXPECT_GE(first["sendings"].back().get<uint64_t>(), 800u) << first;
    for (uint32_t i = 0; i < fit; ++i) EXPECT_EQ(ls.acked[i]["sendings"].size(), 1u) << ls.acked[i];
}

}  // namespace
