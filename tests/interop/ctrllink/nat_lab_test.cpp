// NAT discovery across a real NAT (tests/support/netlab.h, run_nat): the
// board at 192.0.2.1 behind an nftables masquerade to 198.51.100.254
// ports 40000-40099, the simulator at 198.51.100.1 checking every datagram
// on its source.  The link runs with its own threads.  Needs root and nft.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_stun.h"
#include "tests/support/ctrllink_kit.h"
#include "tests/support/ctrlsim_proc.h"
#include "tests/support/netlab.h"

namespace {

using tg_test::Json;

void SleepMs(int ms) {
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::string Dotted(uint32_t hostOrder) {
    struct in_addr a;
    a.s_addr = htonl(hostOrder);
    return inet_ntoa(a);
}

// Polls until the procedure is no longer running (at most ms).
uint32_t WaitProcedure(int ms) {
    for (int i = 0; i < ms / 10 && ptPktCmnGetSTUNProcState() == PT_STUN_STATE_RUNNING; ++i) SleepMs(10);
    return ptPktCmnGetSTUNProcState();
}

// The simulator's log lines of datagrams that came in from peer.
std::vector<Json> InFrom(const tg_test::CtrlSim &sim, const std::string &peer) {
    std::vector<Json> out;
    for (const Json &e : sim.Log())
        if (e.value("dir", "") == "in" && e.value("peer", "") == peer) out.push_back(e);
    return out;
}

TEST(LinkNatLab, TheBoardLearnsItsAddressBehindTheNat) {
    netlab::run_nat([] {
        tg_test::CtrlSimOptions o;
        o.ip = Dotted(netlab::kNatPeerIp);
        o.board = Dotted(netlab::kNatOuterIp);
        o.lockstep = false;
        std::unique_ptr<tg_test::CtrlSim> sim;
        netlab::in_peer([&] { sim = std::make_unique<tg_test::CtrlSim>(o); });
        ASSERT_EQ(sim->why(), "");
        uint8_t mac[6];
        netlab::board_mac(mac);
        tg_test::reset_gw_doubles();
        tg_test::set_board_identity(netlab::kNatBoardIp, mac);
        ASSERT_EQ(ptKTSProtInitialize(1), 0);  // NAT discovery on, as in remote mode
        ptKTSProtSetHCUMAddr(netlab::kNatPeerIp, 0xFFFFFF00u);
        int prottx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0);
        ASSERT_NE(prottx, -1);
        auto postEvent = [&](uint8_t marker) {
            uint8_t dest[10];
            int n = ptPktTxMakeAddrInfo(dest, netlab::kNatPeerIp, PT_LINK_UC_PORT);
            // call id, slot, 2, code 12, the marker element
            const std::vector<uint8_t> app = {0, 0, 0, 0, 0, 2, 12, 0, 6, 0x7F, 4, 0, 0, 0, marker};
            return ptMsgQSendType3Msg(prottx, 0, PT_MSGQ_MSG_MPPP_EVT, PT_SUBMSG_SND_UC, dest, static_cast<unsigned>(n),
                                      app.data(), static_cast<unsigned>(app.size()));
        };

        // before discovery the board keys its events with its own address,
        // which the simulator does not see as their source
        ASSERT_EQ(postEvent(1), 0);
        SleepMs(1500);  // retransmitted and given up
        const std::vector<Json> early = sim->Log();
        bool refused = false;
        for (const Json &e : early)
            if (e.value("dir", "") == "in" && e.value("verdict", "").rfind("invalid:mac", 0) == 0) refused = true;
        EXPECT_TRUE(refused) << "the simulator took an event keyed with the inner address";

        ASSERT_EQ(ptPktCmnStartSTUNProc(0, netlab::kNatPeerIp, PT_LINK_UC_PORT), 0);
        ASSERT_EQ(WaitProcedure(5000), uint32_t{PT_STUN_STATE_SUCCESS});
        uint32_t ip = 0;
        uint16_t port = 0;
        ASSERT_EQ(ptPktCmnGetSTUNCurMappedAddr(&ip, &port), 0);
        EXPECT_EQ(ip, netlab::kNatOuterIp);
        EXPECT_GE(port, netlab::kNatPortFirst);
        EXPECT_LE(port, netlab::kNatPortLast);
        const std::string outer = Dotted(ip) + ":" + std::to_string(port);
        SleepMs(200);
        // the simulator saw the request from there, and the board's
        // acknowledgement of its reply passed its check: keyed with the
        // reply's element 2 (send flag 8, version 18)
        bool request = false, ack = false;
        for (const Json &e : InFrom(*sim, outer)) {
            const Json &h = e["hdr"];
            if (h["type"] == 0x53 && e["verdict"] == "bind-request:reply") request = true;
            if (h["type"] == 0x12 && h["flags"] == PT_PKT_FLAG_ACK && h["ver"] == 18 && e["verdict"] == "ack") ack = true;
        }
        EXPECT_TRUE(request);
        EXPECT_TRUE(ack);

        // events after discovery are keyed with the mapped address: taken
        ASSERT_EQ(postEvent(2), 0);
        bool delivered = false;
        for (int i = 0; i < 150 && !delivered; ++i) {
            Json a = sim->Request({{"op", "stats"}});
            for (const Json &d : a["delivered"])
                if (d["marker"] == 2) delivered = true;
            if (!delivered) SleepMs(10);
        }
        EXPECT_TRUE(delivered);

        // the port test: the masquerade drops the change-port reply (from
        // port 6254, which no mapping knows), so step 4 fails on its timer
        ASSERT_EQ(ptPktCmnStartSTUNProc(1, netlab::kNatPeerIp, PT_LINK_UC_PORT), 0);
        EXPECT_EQ(WaitProcedure(8000), uint32_t{PT_STUN_STATE_SUCCESS});
        EXPECT_EQ(ptPktCmnGetSTUNStepState(0), uint32_t{PT_STUN_STATE_SUCCESS});
        EXPECT_EQ(ptPktCmnGetSTUNStepState(4), uint32_t{PT_STUN_STATE_FAILED});
        EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(&ip, &port), 0);
        EXPECT_EQ(ip, netlab::kNatOuterIp);
        ptKTSProtTerminate();
    });
}

}  // namespace
