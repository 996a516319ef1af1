#ifndef TESTS_SUPPORT_CTRLLINK_FIXTURE_H
#define TESTS_SUPPORT_CTRLLINK_FIXTURE_H
// A controller link of the test's own: each case in its network namespace
// (link_netns.h), the link started without its threads on the boundary's
// virtual clock, the test's UDP sockets as the main control board
// (192.0.2.2:5588) and another board (192.0.2.3:5588), and the gateway
// core's two queue handles.  The test drives the threads' passes itself
// and moves the clock with AtMs.  ptTmrMSleep is recorded, not slept.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/msg.h>

#include <memory>
#include <vector>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_tmr.h"
#include "pal/pal.h"
#include "tests/support/ctrllink_kit.h"
#include "tests/support/link_netns.h"

namespace tg_test {

// One sleep of the link: its length and how many messages "/msg/appmain"
// held then.
struct LinkSleep {
    uint32_t ms;
    unsigned long appMainMsgs;
    bool operator==(const LinkSleep &) const = default;
};
inline std::vector<LinkSleep> g_linkSleeps;
inline void RecordLinkSleep(uint32_t ms) {
    struct msqid_ds ds = {};
    int desc = g_astrMsgQMngInfo[PT_MSGQ_OBJ_APP_MAIN][PT_MSGQ_MODE_RCV_NB].siDesc;
    if (desc != -1) msgctl(desc, IPC_STAT, &ds);
    g_linkSleeps.push_back({ms, ds.msg_qnum});
}

// A message the link delivered to "/msg/appmain".
struct UpMsg {
    uint8_t sender, code;
    uint32_t sub;
    std::vector<uint8_t> data1, data2;
};

class LinkFixture : public ::testing::Test {
   protected:
    static constexpr uint8_t kBoardMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    static constexpr uint64_t kT0 = 1000ull * 1000000000ull;

    void SetUp() override {
        TG_ENTER_LINK_NETNS();
        reset_link_doubles();
        set_board_identity(kLinkBoardIp, kBoardMac);
        g_linkSleeps.clear();
        ptTmrSetMSleepHook(RecordLinkSleep);
        pal_clock_set_virtual(1, kT0);
        ptKTSProtSetThreadless(1);
        hcum = std::make_unique<UdpPeer>(kLinkHcumIp, PT_LINK_UC_PORT);
        other = std::make_unique<UdpPeer>(kLinkPeerIp, PT_LINK_UC_PORT);
    }
    void TearDown() override {
        ptKTSProtTerminate();
        ptKTSProtSetThreadless(0);
        ptKTSProtSetSocketless(0);
        ptTmrSetMSleepHook(nullptr);
        pal_clock_set_virtual(0, 0);
    }

    // Starts the link; with appMain the gateway core opens "/msg/appmain"
    // to receive.  Whatever an earlier case left in the queues goes.
    void Start(uint32_t flags = 0, bool appMain = true) {
        ASSERT_EQ(ptKTSProtInitialize(flags), 0);
        prottx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0);
        Drain(g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX]);
        Drain(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_PROT_RX]);
        if (appMain) OpenAppMain();
    }
    void OpenAppMain() {
        appmain = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 0);
        ASSERT_NE(appmain, -1);
        Drain(appmain);
    }
    static void Drain(int handle) {
        uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
        while (ptMsgQReceive(handle, buf, sizeof buf) > 0) {
        }
    }

    // The clock at kT0 + ms, then one receive pass.
    void AtMs(uint64_t ms) {
        uint64_t to = kT0 + ms * 1000000ull, now = pal_clock_monotonic_ns();
        if (to > now) pal_clock_advance(to - now);
        ptPktRxThreadPass();
    }

    // The address elements of data1.
    static std::vector<uint8_t> Dest(uint32_t ip, int port = -1, const uint8_t *mac = nullptr) {
        std::vector<uint8_t> e = {PT_ADDR_IE_IP, 4, 0, 0, 0, 0};
        memcpy(&e[2], &ip, 4);
        if (port >= 0) {
            uint16_t p = static_cast<uint16_t>(port);
            e.insert(e.end(), {PT_ADDR_IE_PORT, 2, 0, 0});
            memcpy(&e[e.size() - 2], &p, 2);
        }
        if (mac) {
            e.insert(e.end(), {PT_ADDR_IE_MAC, 6});
            e.insert(e.end(), mac, mac + 6);
        }
        return e;
    }
    // A message of the gateway core (or another sender) to "/msg/prottx".
    int Post(uint8_t code, uint8_t sender, uint32_t sub, const std::vector<uint8_t> &data1,
             const std::vector<uint8_t> &data2) {
        return ptMsgQSendType3Msg(prottx, sender, code, sub, data1.data(), static_cast<unsigned>(data1.size()),
                                  data2.data(), static_cast<unsigned>(data2.size()));
    }
    // What "/msg/appmain" holds, in order.
    std::vector<UpMsg> Delivered() {
        std::vector<UpMsg> all;
        uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
        while (ptMsgQReceive(appmain, buf, sizeof buf) > 0) {
            UpMsg m{buf[0], buf[1], 0, {}, {}};
            const uint8_t *d1, *d2;
            uint16_t l1, l2;
            EXPECT_EQ(ptMsgQGetParamType3(buf, &m.sub, &d1, &l1, &d2, &l2), 0);
            if (l1) m.data1.assign(d1, d1 + l1);
            if (l2) m.data2.assign(d2, d2 + l2);
            all.push_back(m);
        }
        return all;
    }

    // Sends to the board's unicast socket, then one receive pass.
    void ToBoard(const UdpPeer &from, const std::vector<uint8_t> &d) {
        from.send_to(d, kLinkBoardIp, PT_LINK_UC_PORT);
        ptPktRxThreadPass();
    }

    std::unique_ptr<UdpPeer> hcum, other;
    int prottx = -1, appmain = -1;
};

}  // namespace tg_test

#endif
