// The link with its own threads against the simulator in real time, across
// the namespace lab (tests/support/netlab.h): the board at 10.10.10.2 on
// eth0, the simulator at 10.10.10.1 in the peer namespace.  Needs root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "pal/pal.h"
#include "tests/support/ctrllink_kit.h"
#include "tests/support/ctrlsim_proc.h"
#include "tests/support/netlab.h"

namespace {

using tg_test::CtrlSim;
using tg_test::Json;

constexpr uint8_t kCommandCode = 66, kEventCode = 12, kCallIdSet = 31;
constexpr uint8_t kMarkerIe = 0x7F;

void SleepMs(int ms) {
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// An application message whose one element is the marker.
std::vector<uint8_t> Marked(uint8_t code, uint32_t marker) {
    return {0, 0, 0, 0, 0, 2, code, 0, 6, kMarkerIe, 4, 0, 0, static_cast<uint8_t>(marker >> 8),
            static_cast<uint8_t>(marker)};
}

uint32_t MarkerAtEnd(const std::vector<uint8_t> &app) {
    size_t n = app.size();
    return n >= 15 && app[n - 6] == kMarkerIe ? static_cast<uint32_t>(app[n - 2] << 8 | app[n - 1]) : 0;
}

std::string MacHex(const uint8_t mac[6]) { return tg_test::Hex(mac, 6); }

// The board's link with its threads, the gateway core's two queues, and the
// simulator in the peer namespace; what the simulator reported, gathered.
class Lab {
   public:
    explicit Lab(tg_test::CtrlSimOptions o = {}) {
        o.ip = "10.10.10.1";
        o.board = "10.10.10.2";
        o.lockstep = false;
        netlab::in_peer([&] { sim = std::make_unique<CtrlSim>(o); });
        netlab::board_mac(mac);
        tg_test::reset_gw_doubles();
        tg_test::set_board_identity(netlab::kBoardIp, mac);
    }
    ~Lab() { Stop(); }

    bool Start() {
        if (ptKTSProtInitialize(0) != 0) return false;
        started = true;
        ptKTSProtSetHCUMAddr(netlab::kPeerIp, 0xFFFFFF00u);
        appmain = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 0);
        prottx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0);
        return appmain != -1 && prottx != -1;
    }
    void Stop() {
        if (started) ptKTSProtTerminate();
        started = false;
    }

    Json Ask(const Json &request) {
        Json a = sim->Request(request);
        EXPECT_TRUE(a.value("ok", false)) << a.dump();
        for (auto [name, list] : {std::pair{"acked", &acked}, {"gaveup", &gaveUp}, {"delivered", &delivered}})
            if (a.contains(name))
                for (const Json &e : a[name]) list->push_back(e);
        return a;
    }
    Json SimSend(Json message) {
        message["op"] = "send";
        return Ask(message);
    }

    int PostEvent(const std::vector<uint8_t> &app) {
        uint8_t dest[10];
        int n = ptPktTxMakeAddrInfo(dest, netlab::kPeerIp, PT_LINK_UC_PORT);
        return ptMsgQSendType3Msg(prottx, 0, PT_MSGQ_MSG_MPPP_EVT, PT_SUBMSG_SND_UC, dest, static_cast<unsigned>(n),
                                  app.data(), static_cast<unsigned>(app.size()));
    }
    // One message of "/msg/appmain": its sub-message and application message.
    bool ReadAppMain(uint32_t *sub, std::vector<uint8_t> *app) {
        alignas(4) uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
        if (ptMsgQReceive(appmain, buf, sizeof buf) <= 0) return false;
        const uint8_t *d1, *d2;
        uint16_t l1, l2;
        if (ptMsgQGetParamType3(buf, sub, &d1, &l1, &d2, &l2) != 0) return false;
        app->assign(d2, d2 + l2);
        return true;
    }
    // Polls "/msg/appmain" every 10 ms for up to ms.
    bool WaitAppMain(int ms, uint32_t *sub, std::vector<uint8_t> *app) {
        for (int i = 0; i < ms / 10; ++i) {
            if (ReadAppMain(sub, app)) return true;
            SleepMs(10);
        }
        return false;
    }
    bool DeliveredMarker(uint32_t m) const {
        for (const Json &d : delivered)
            if (d["marker"] == m) return true;
        return false;
    }

    std::unique_ptr<CtrlSim> sim;
    uint8_t mac[6];
    int appmain = -1, prottx = -1;
    bool started = false;
    std::vector<Json> acked, gaveUp, delivered;
};

bool GroupJoinedOnEth0() {
    std::string out;
    netlab::cmd({"ip", "maddr", "show", "dev", "eth0"}, &out);
    return out.find("239.20.19.50") != std::string::npos;
}

// Unicast both ways; group commands: a call-id set naming this board's MAC
// is taken, one naming another board's is dropped; the group is joined on
// eth0 while the link runs.
TEST(LinkLab, UnicastBothWaysAndGroupCommands) {
    netlab::run([] {
        Lab lab;
        ASSERT_EQ(lab.sim->why(), "");
        ASSERT_FALSE(GroupJoinedOnEth0());
        ASSERT_TRUE(lab.Start());
        EXPECT_TRUE(GroupJoinedOnEth0());

        lab.SimSend({{"kind", "cmd"}, {"code", kCommandCode}, {"marker", 1}});
        uint32_t sub = 0;
        std::vector<uint8_t> app;
        ASSERT_TRUE(lab.WaitAppMain(3000, &sub, &app));
        EXPECT_EQ(sub, PT_SUBMSG_RCV_UC);
        EXPECT_EQ(MarkerAtEnd(app), 1u);

        ASSERT_EQ(lab.PostEvent(Marked(kEventCode, 2)), 0);
        for (int i = 0; i < 300 && !lab.DeliveredMarker(2); ++i) {
            SleepMs(10);
            lab.Ask({{"op", "stats"}});
        }
        EXPECT_TRUE(lab.DeliveredMarker(2));

        const uint8_t other[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
        lab.SimSend({{"kind", "cmd"}, {"code", kCallIdSet}, {"group", true}, {"mac", MacHex(other)}, {"marker", 3}});
        lab.SimSend({{"kind", "cmd"}, {"code", kCallIdSet}, {"group", true}, {"mac", MacHex(lab.mac)}, {"marker", 4}});
        ASSERT_TRUE(lab.WaitAppMain(3000, &sub, &app));
        EXPECT_EQ(sub, PT_SUBMSG_RCV_MC);
        EXPECT_EQ(MarkerAtEnd(app), 4u) << "the call-id set of another board was taken";
        EXPECT_FALSE(lab.WaitAppMain(500, &sub, &app));
        for (int i = 0; i < 300 && lab.acked.size() < 2; ++i) {
            SleepMs(10);
            lab.Ask({{"op", "stats"}});
        }
        // nobody answers another board's: the simulator gives it up (and
        // sends the second, which waited behind it)
        ASSERT_EQ(lab.gaveUp.size(), 1u);
        EXPECT_EQ(lab.gaveUp[0]["marker"], 3);
        ASSERT_EQ(lab.acked.size(), 2u);
        EXPECT_EQ(lab.acked[1]["marker"], 4);

        lab.Stop();
        EXPECT_FALSE(GroupJoinedOnEth0());
    });
}

std::mutex g_socketMarkersLock;  // guards g_socketMarkers
std::set<uint32_t> g_socketMarkers;  // events the board sent through its socket

void TapEvents(const pal_net_datagram *d, void *) {
    const auto *b = static_cast<const uint8_t *>(d->data);
    if (d->dir != PAL_NET_OUT || d->len <= PT_PKT_HDR_LEN || b[2] != 0x22) return;
    std::lock_guard<std::mutex> lk(g_socketMarkersLock);
    g_socketMarkers.insert(MarkerAtEnd(std::vector<uint8_t>(b + PT_PKT_HDR_LEN, b + d->len)));
}

// tshark on the peer's interface: the type of service the link was given,
// and, once the main control board's MAC is known, raw frames to it with
// valid IP and UDP checksums.
TEST(LinkLab, TypeOfServiceAndRawFramesOnTheWire) {
    netlab::run([] {
        netlab::Capture cap;
        std::string why;
        ASSERT_TRUE(cap.start(&why)) << why;
        Lab lab;
        ASSERT_EQ(lab.sim->why(), "");
        ASSERT_TRUE(lab.Start());
        ASSERT_EQ(ptPktTxSetIPToSValue(0xB8), 0);
        pal_net_set_tap(TapEvents, nullptr);
        uint8_t peer[6];
        netlab::peer_mac(peer);
        ASSERT_EQ(lab.PostEvent(Marked(kEventCode, 1)), 0);
        for (int i = 0; i < 300 && !lab.DeliveredMarker(1); ++i) {
            SleepMs(10);
            lab.Ask({{"op", "stats"}});
        }
        tg_test::set_hcum_mac_search(netlab::kPeerIp, peer);
        ASSERT_EQ(lab.PostEvent(Marked(kEventCode, 2)), 0);
        for (int i = 0; i < 300 && !lab.DeliveredMarker(2); ++i) {
            SleepMs(10);
            lab.Ask({{"op", "stats"}});
        }
        EXPECT_TRUE(lab.DeliveredMarker(1) && lab.DeliveredMarker(2));
        lab.Stop();
        auto rows = cap.stop("ip.src == 10.10.10.2 && udp.dstport == 5588 && udp.payload",
                             {"eth.dst", "ip.dsfield", "ip.checksum.status", "udp.checksum.status", "udp.payload"});
        char peerMac[18];
        snprintf(peerMac, sizeof peerMac, "%02x:%02x:%02x:%02x:%02x:%02x", peer[0], peer[1], peer[2], peer[3],
                 peer[4], peer[5]);
        std::set<uint32_t> seen;
        for (const auto &r : rows) {
            ASSERT_EQ(r.size(), 5u);
            std::string hex;
            for (char c : r[4])
                if (c != ':') hex += c;
            uint32_t marker = MarkerAtEnd(tg_test::Unhex(hex));
            seen.insert(marker);
            EXPECT_EQ(r[0], peerMac);
            EXPECT_EQ(r[1], "0xb8") << "the link's type of service";
            if (marker == 2) {  // the raw frame carries checksums of its own (the socket's are the NIC's)
                EXPECT_EQ(r[2], "1") << "IP header checksum good";
                EXPECT_EQ(r[3], "1") << "UDP checksum good";
            }
        }
        EXPECT_EQ(seen, (std::set<uint32_t>{1, 2}));
        // the first left through the socket, the second as a raw frame
        pal_net_set_tap(nullptr, nullptr);
        std::lock_guard<std::mutex> lk(g_socketMarkersLock);
        EXPECT_EQ(g_socketMarkers, (std::set<uint32_t>{1}));
    });
}

// 50 messages each way under 5 % loss both ways, in real time: every
// command acknowledged arrived once, every event arrived at most once and
// those missing were given up by the board; within 60 s.
TEST(LinkLab, ShortRunUnderLoss) {
    netlab::run([] {
        constexpr uint32_t kMessages = 50;
        Lab lab({.seed = 11, .faults_in = "loss=0.05", .faults_out = "loss=0.05"});
        ASSERT_EQ(lab.sim->why(), "");
        ASSERT_TRUE(lab.Start());
        for (uint32_t m = 1; m <= kMessages; ++m) lab.SimSend({{"kind", "cmd"}, {"code", kCommandCode}, {"marker", m}});
        std::map<uint32_t, int> arrived;
        uint32_t posted = 0;
        auto events_done = [&] {
            std::map<uint32_t, int> took;
            for (const Json &d : lab.delivered) ++took[d["marker"].get<uint32_t>()];
            return posted == kMessages && took.size() + ptPktTxGetGiveUpCount() >= kMessages;
        };
        for (int tick = 0; tick < 6000; ++tick) {  // 60 s of 10 ms ticks
            uint32_t sub;
            std::vector<uint8_t> app;
            if (lab.ReadAppMain(&sub, &app)) ++arrived[MarkerAtEnd(app)];
            if (posted < kMessages) {
                EXPECT_EQ(lab.PostEvent(Marked(kEventCode, 1000 + ++posted)), 0);
            }
            if (tick % 10 == 0) lab.Ask({{"op", "stats"}});
            if (lab.acked.size() + lab.gaveUp.size() == kMessages && events_done()) break;
            SleepMs(10);
        }
        uint32_t sub;
        std::vector<uint8_t> app;
        while (lab.ReadAppMain(&sub, &app)) ++arrived[MarkerAtEnd(app)];
        ASSERT_EQ(lab.acked.size() + lab.gaveUp.size(), kMessages) << "the simulator's commands are not done in 60 s";
        ASSERT_TRUE(events_done()) << "the board's events are not done in 60 s";
        for (const Json &a : lab.acked) EXPECT_EQ(arrived[a["marker"].get<uint32_t>()], 1) << a;
        for (const Json &g : lab.gaveUp) EXPECT_LE(arrived[g["marker"].get<uint32_t>()], 1) << g;
        std::map<uint32_t, int> took;
        for (const Json &d : lab.delivered) ++took[d["marker"].get<uint32_t>()];
        for (const auto &[m, n] : took) EXPECT_EQ(n, 1) << "event " << m;
        EXPECT_GT(lab.Ask({{"op", "stats"}})["counts"]["lost_in"].get<int>() +
                      lab.Ask({{"op", "stats"}})["counts"]["lost_out"].get<int>(),
                  0);
    });
}

}  // namespace
