// Transmit side: the dispatch of "/msg/prottx", destinations, type of
// service, and the retransmission of reliable packets on the virtual clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/ctrllink_fixture.h"

namespace {

using namespace tg_test;

constexpr uint16_t kUc = PT_LINK_UC_PORT, kMc = PT_LINK_MC_PORT;

// The code a received datagram must carry, keyed with keyAddr (host order).
bool SealedWith(const std::vector<uint8_t> &d, uint32_t keyAddr) {
    bool full = !(d[3] & PT_PKT_FLAG_SHORT_MAC);
    uint16_t mac = ptPktCmnBuildMAC(d.data(), htonl(keyAddr), full);
    return memcmp(&mac, &d[12], 2) == 0;
}

// The peer's acknowledgement of a packet it received.
std::vector<uint8_t> AckOf(const std::vector<uint8_t> &d, uint8_t flags = PT_PKT_FLAG_ACK, uint16_t seq = 900) {
    PeerPkt p{0x12, flags, {}, seq, peer_header(d).seq};
    return link_datagram(p, kLinkHcumIp);
}

class CtrlLinkTx : public LinkFixture {
   protected:
    void SetUp() override {
        LinkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Start();
    }
    // A reliable event of the gateway core to the main control board.
    void PostEvent(uint8_t tag) {
        ASSERT_EQ(Post(PT_MSGQ_MSG_MPPP_EVT, 0, PT_SUBMSG_SND_UC, Dest(kLinkHcumIp, kUc), app_msg(64, {tag})), 0);
        ptPktTxThreadPass();
    }
    // The transmissions the main control board saw by each instant.
    std::vector<size_t> SeenAt(const std::vector<uint64_t> &times, std::vector<std::vector<uint8_t>> *all) {
        std::vector<size_t> counts;
        for (uint64_t t : times) {
            AtMs(t);
            for (auto &d : hcum->drain(20)) all->push_back(d);
            counts.push_back(all->size());
        }
        return counts;
    }
};

// ---- dispatch ----

TEST_F(CtrlLinkTx, DispatchTable) {
    struct Row {
        uint8_t code, sender;
        uint32_t sub;
        int type;  // -1: nothing is sent
        uint8_t flags;
    } rows[] = {
        {PT_MSGQ_MSG_MPPP_EVT, 0, 1, 0x22, 0x04},
        {PT_MSGQ_MSG_MPPP_EVT, 3, 3, 0x22, 0x08},
        {PT_MSGQ_MSG_MPPP_EVT, 4, 1, -1, 0},
        {PT_MSGQ_MSG_MPPP_EVT, 0, 2, -1, 0},
        {PT_MSGQ_MSG_MPPP_REQ, 1, 1, 0x23, 0x00},
        {PT_MSGQ_MSG_MPPP_REQ, 2, 3, 0x23, 0x08},
        {PT_MSGQ_MSG_MPPP_REP, 0, 1, 0x24, 0x00},
        {PT_MSGQ_MSG_MPPP_REP, 0, 3, 0x24, 0x08},
        {PT_MSGQ_MSG_MPPP_REP, 5, 1, -1, 0},
        {PT_MSGQ_MSG_MPPP_CMD, 0, 1, -1, 0},
        {PT_MSGQ_MSG_GEN_CMD, 0, 10, 0x31, 0x84},
        {PT_MSGQ_MSG_GEN_CMD, 3, 12, 0x31, 0x84},
        {PT_MSGQ_MSG_GEN_CMD, 5, 10, -1, 0},
        {PT_MSGQ_MSG_GEN_CMD, 0, 11, -1, 0},
        {PT_MSGQ_MSG_GEN_EVT, 1, 19, 0x32, 0x84},
        {PT_MSGQ_MSG_GEN_EVT, 0, 21, 0x32, 0x84},
        {PT_MSGQ_MSG_GEN_EVT, 5, 14, 0x12, 0x01},
        {PT_MSGQ_MSG_GEN_EVT, 5, 16, 0x12, 0x01},
        {PT_MSGQ_MSG_GEN_EVT, 5, 15, 0x12, 0x02},
        {PT_MSGQ_MSG_GEN_EVT, 5, 17, 0x12, 0x02},
        {PT_MSGQ_MSG_GEN_EVT, 0, 14, -1, 0},
        {PT_MSGQ_MSG_GEN_EVT, 6, 19, -1, 0},
        {PT_MSGQ_MSG_GEN_REQ, 2, 27, 0x33, 0x80},
        {PT_MSGQ_MSG_GEN_REQ, 0, 29, 0x33, 0x80},
        {PT_MSGQ_MSG_GEN_REQ, 0, 23, 0x53, 0x10},
        {PT_MSGQ_MSG_GEN_REQ, 1, 23, -1, 0},
        {PT_MSGQ_MSG_GEN_REQ, 0, 24, 0x53, 0x44},
        {PT_MSGQ_MSG_GEN_REQ, 0, 25, 0x53, 0x44},
        {PT_MSGQ_MSG_GEN_REQ, 0, 26, 0x53, 0x48},
        {PT_MSGQ_MSG_GEN_REQ, 3, 25, -1, 0},
        {PT_MSGQ_MSG_GEN_REP, 0, 35, 0x34, 0x80},
        {PT_MSGQ_MSG_GEN_REP, 3, 37, 0x34, 0x80},
        {PT_MSGQ_MSG_GEN_REP, 0, 33, 0x54, 0x44},
        {PT_MSGQ_MSG_GEN_REP, 0, 34, 0x54, 0x48},
        {PT_MSGQ_MSG_GEN_REP, 2, 33, -1, 0},
        {PT_MSGQ_MSG_GEN_REP, 5, 31, 0x54, 0x20},
        {PT_MSGQ_MSG_GEN_REP, 5, 33, 0x54, 0x44},
        {PT_MSGQ_MSG_GEN_REP, 5, 34, 0x54, 0x48},
        {PT_MSGQ_MSG_GEN_REP, 5, 35, -1, 0},
        {PT_MSGQ_MSG_GEN_REP, 0, 31, -1, 0},
        {8, 0, 1, -1, 0},
    };
    const std::vector<uint8_t> payload = app_msg(0x40, {1, 2, 3});
    const std::vector<uint8_t> acked = {0x34, 0x12};  // host order, as the receive thread posts it
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "code " << int(r.code) << " sender " << int(r.sender) << " sub " << r.sub);
        bool ackMsg = r.sender == 5 && r.code == PT_MSGQ_MSG_GEN_EVT;
        ASSERT_EQ(Post(r.code, r.sender, r.sub, Dest(kLinkHcumIp, kUc), ackMsg ? acked : payload), 0);
        EXPECT_EQ(ptPktTxThreadPass(), 0);
        std::vector<uint8_t> d;
        bool got = hcum->recv(&d, nullptr, r.type < 0 ? 20 : 1000);
        if (r.type < 0) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        PeerHdr h = peer_header(d);
        EXPECT_EQ(h.version, 18);
        EXPECT_EQ(h.sndr, r.sender == 0 || r.sender >= 4 ? 0x26 : 0x00);
        EXPECT_EQ(h.type, r.type);
        EXPECT_EQ(h.flags, r.flags);
        if (ackMsg) {
            EXPECT_EQ(h.len, 0);
            EXPECT_EQ(h.ack, 0x1234);
        } else {
            EXPECT_EQ(h.ack, 0xFFFF);
            EXPECT_EQ(std::vector<uint8_t>(d.begin() + 14, d.end()), payload);
        }
        EXPECT_TRUE(SealedWith(d, PT_PKT_CLASS_OF(r.type) == PT_PKT_CLASS_PPPP ? kKeyClass3Addr : kLinkBoardIp));
        if (r.flags & PT_PKT_FLAG_ACK_REQ) ToBoard(*hcum, AckOf(d));  // the next one goes at once
    }
    EXPECT_EQ(g_blPktTxThreadActive.load(), 1);
}

TEST_F(CtrlLinkTx, TerminateCommandNeedsBothGuardWords) {
    const uint32_t words[][2] = {
        {PT_PKT_GUARD_WORD1, 0}, {0, PT_PKT_GUARD_WORD2}, {PT_PKT_GUARD_WORD2, PT_PKT_GUARD_WORD1}};
    for (auto &w : words) {
        ASSERT_EQ(ptMsgQSendType2Msg(prottx, 4, PT_MSGQ_MSG_GEN_CMD, 0, w[0], w[1]), 0);
        EXPECT_EQ(ptPktTxThreadPass(), 0);
        EXPECT_EQ(g_blPktTxThreadActive.load(), 1);
    }
    // from another sender, or with another sub-message, the right words do nothing either
    ASSERT_EQ(ptMsgQSendType2Msg(prottx, 0, PT_MSGQ_MSG_GEN_CMD, 0, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD2), 0);
    ASSERT_EQ(ptMsgQSendType2Msg(prottx, 4, PT_MSGQ_MSG_GEN_CMD, 1, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD2), 0);
    EXPECT_EQ(ptPktTxThreadPass(), 0);
    EXPECT_EQ(ptPktTxThreadPass(), 0);
    ASSERT_EQ(ptMsgQSendType2Msg(prottx, 4, PT_MSGQ_MSG_GEN_CMD, 0, PT_PKT_GUARD_WORD1, PT_PKT_GUARD_WORD2), 0);
    EXPECT_EQ(ptPktTxThreadPass(), 1);
    EXPECT_EQ(g_blPktTxThreadActive.load(), 0);
    // an empty queue: the pass sleeps its 2 ms
    g_linkSleeps.clear();
    ptPktTxThreadPass();
    ASSERT_EQ(g_linkSleeps.size(), 1u);
    EXPECT_EQ(g_linkSleeps[0].ms, 2u);
}

// ---- destinations ----

TEST_F(CtrlLinkTx, Destinations) {
    static const uint8_t kMacA[6] = {2, 0, 0, 0, 0, 0xA}, kMacH[6] = {2, 0, 0, 0, 0, 0x11};
    UdpPeer hcumMc(kLinkHcumIp, kMc), hcumOther(kLinkHcumIp, 7000);
    auto cut = Dest(kLinkHcumIp);
    cut.resize(4);  // the IP element's value runs past data1
    auto ip3 = Dest(kLinkHcumIp);
    ip3[1] = 3;
    ip3.pop_back();
    auto portCut = Dest(kLinkHcumIp, 7000);
    portCut.pop_back();  // a port element without its whole value counts as none
    struct Case {
        const char *what;
        std::vector<uint8_t> data1;
        uint32_t sub;
        int rc;
        const UdpPeer *to;  // null: nothing arrives
        bool raw;           // through sendtomac
        const uint8_t *rawMac;
    } cases[] = {
        {"no elements", {}, PT_SUBMSG_SND_UC, -1, nullptr, false, nullptr},
        {"port only", {PT_ADDR_IE_PORT, 2, 0xD4, 0x15}, PT_SUBMSG_SND_UC, -1, nullptr, false, nullptr},
        {"IP element of length 3", ip3, PT_SUBMSG_SND_UC, -1, nullptr, false, nullptr},
        {"IP element cut at data1's end", cut, PT_SUBMSG_SND_UC, -1, nullptr, false, nullptr},
        {"unicast, default port", Dest(kLinkHcumIp), PT_SUBMSG_SND_UC, 0, hcum.get(), false, nullptr},
        {"multicast, default port", Dest(kLinkHcumIp), PT_SUBMSG_SND_MC, 0, &hcumMc, false, nullptr},
        {"port element", Dest(kLinkHcumIp, 7000), PT_SUBMSG_SND_UC, 0, &hcumOther, false, nullptr},
        {"port element cut", portCut, PT_SUBMSG_SND_UC, 0, hcum.get(), false, nullptr},
        {"unicast with a MAC", Dest(kLinkHcumIp, kUc, kMacA), PT_SUBMSG_SND_UC, 0, hcum.get(), true, kMacA},
        {"multicast with a MAC", Dest(kLinkHcumIp, kMc, kMacA), PT_SUBMSG_SND_MC, 0, &hcumMc, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_raw_sends();
        // requests: not reliable, so no packet waits behind another
        ASSERT_EQ(Post(PT_MSGQ_MSG_MPPP_REQ, 0, c.sub, c.data1, app_msg(0x41)), 0);
        uint8_t msg[PT_MSGQ_MSG_MAX_LEN];
        ASSERT_GT(ptMsgQReceive(g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX], msg, sizeof msg), 0);
        uint8_t flags = c.sub == PT_SUBMSG_SND_MC ? PT_PKT_FLAG_MC : 0;
        EXPECT_EQ(ptPktTxMakeAndSendPkt(msg, flags, 0), c.rc);
        std::vector<uint8_t> d;
        for (const UdpPeer *p : {hcum.get(), &hcumMc, &hcumOther})
            EXPECT_EQ(p->recv(&d, nullptr, p == c.to ? 1000 : 10), p == c.to);
        auto raw = raw_sends();
        ASSERT_EQ(raw.size(), c.raw ? 1u : 0u);
        if (c.raw) {
            EXPECT_EQ(memcmp(raw[0].mac.data(), c.rawMac, 6), 0);
        }
    }

    // the gateway core knows the main control board's MAC
    set_hcum_mac_search(kLinkHcumIp, kMacH);
    clear_raw_sends();
    ASSERT_EQ(Post(PT_MSGQ_MSG_MPPP_REQ, 0, PT_SUBMSG_SND_UC, Dest(kLinkHcumIp), app_msg(0x41)), 0);
    ptPktTxThreadPass();
    std::vector<uint8_t> d;
    EXPECT_TRUE(hcum->recv(&d));
    auto raw = raw_sends();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(memcmp(raw[0].mac.data(), kMacH, 6), 0);
    EXPECT_EQ(raw[0].dst, kLinkHcumIp);
    EXPECT_EQ(raw[0].port, kUc);
    EXPECT_EQ(raw[0].data, d);
}

TEST_F(CtrlLinkTx, TypeOfServiceOnBothSockets) {
    ASSERT_EQ(ptPktTxSetIPToSValue(0x1B8), 0);
    for (int s : {g_siPktTxSocket, g_siPktTxMCSocket}) {
        int tos = -1;
        socklen_t len = sizeof tos;
        ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_TOS, &tos, &len), 0);
        EXPECT_EQ(tos, 0xB8);
    }
    ASSERT_EQ(ptPktTxSetIPToSValueAll(0x28), 0);
    int tos = -1;
    socklen_t len = sizeof tos;
    getsockopt(g_siPktTxMCSocket, IPPROTO_IP, IP_TOS, &tos, &len);
    EXPECT_EQ(tos, 0x28);
    // the signalling port as it lies in the socket address
    EXPECT_EQ(ptPktTxGetSigPort(), htons(kUc));
    EXPECT_EQ(ptPktRxGetSigPort(), htons(kUc));
}

TEST_F(CtrlLinkTx, DummyPackets) {
    UdpPeer group(kLinkHcumIp, kMc, true);
    EXPECT_EQ(ptPktTxSendDummyMultiCastPkt(g_siPktTxSocket), 7);
    std::vector<uint8_t> d;
    ASSERT_TRUE(group.recv(&d));
    EXPECT_EQ(std::string(d.begin(), d.end()), "init_mc");
    UdpPeer lo(INADDR_LOOPBACK, kUc);
    EXPECT_EQ(ptPktTxSendDummyLoopBackPkt(g_siPktTxMCSocket), 7);
    ASSERT_TRUE(lo.recv(&d));
    EXPECT_EQ(std::string(d.begin(), d.end()), "init_lb");
}

// ---- retransmission ----

TEST_F(CtrlLinkTx, UnacknowledgedPacketIsSentFiveTimesThenGivenUp) {
    PostEvent(1);
    std::vector<std::vector<uint8_t>> seen = hcum->drain(100);
    ASSERT_EQ(seen.size(), 1u);
    auto counts = SeenAt({299, 300, 469, 470, 659, 660, 869, 870, 1099}, &seen);
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 2, 3, 3, 4, 4, 5, 5}));
    for (auto &d : seen) EXPECT_EQ(d, seen[0]);  // the same bytes every time
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 0u);
    AtMs(1100);
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 1u);
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, g_strTxStcRBufInfo.pucFill);  // the ring is empty again
    EXPECT_EQ(g_strTxStcRBufInfo.pstrFirst, nullptr);
    EXPECT_EQ(SeenAt({3000}, &seen), (std::vector<size_t>{5}));
}

// A reliable packet that cannot get its timer would never leave the buffer:
// it is not built, and its record goes back.
TEST_F(CtrlLinkTx, ReliablePacketWithoutATimerIsNotSent) {
    ptTmrTerminate();
    ASSERT_EQ(Post(PT_MSGQ_MSG_MPPP_EVT, 0, PT_SUBMSG_SND_UC, Dest(kLinkHcumIp, kUc), app_msg(64)), 0);
    uint8_t msg[PT_MSGQ_MSG_MAX_LEN];
    ASSERT_GT(ptMsgQReceive(g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX], msg, sizeof msg), 0);
    EXPECT_EQ(ptPktTxMakeAndSendPkt(msg, PT_PKT_FLAG_ACK_REQ, 0), -1);
    EXPECT_TRUE(hcum->drain(30).empty());
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, g_strTxStcRBufInfo.pucFill);
    EXPECT_EQ(g_strTxStcRBufInfo.pstrFirst, nullptr);
    ASSERT_EQ(ptTmrInitialize(), 0);
    EXPECT_EQ(ptPktTxMakeAndSendPkt(msg, PT_PKT_FLAG_ACK_REQ, 0), 0);
    EXPECT_EQ(hcum->drain(100).size(), 1u);
}

// The callback runs while its expired timer is still listed; the record it
// leaves behind must not stay reachable through that timer.
TEST_F(CtrlLinkTx, RetransmissionLeavesNoTimerOnItsOldRecord) {
    PostEvent(1);
    ASSERT_NE(g_pstrTmrRegHead, nullptr);
    PtTmrNode expired = *g_pstrTmrRegHead;
    auto *old = static_cast<PtRBufNode *>(expired.pUserData);
    uint16_t seq = old->usNodeSeqNo;
    ASSERT_EQ(ptPktTxReTxTmrCB(expired.uiTmrID, expired.uiTag, old), 0);  // as the timer service calls it
    int listed = 0;
    for (const PtTmrNode *n = g_pstrTmrRegHead; n; n = n->pstrNext) {
        ++listed;
        if (n->uiRegTmrID == expired.uiRegTmrID) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(n->pUserData), ~uintptr_t{0});
        } else {
            auto *copy = static_cast<const PtRBufNode *>(n->pUserData);
            EXPECT_NE(copy, old);
            EXPECT_EQ(copy->usNodeSeqNo, seq);
            EXPECT_EQ(copy->usReTxCount, 3);
            EXPECT_EQ(copy->usReTxInterval, 170);
        }
    }
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(old->usNodeSeqNo, 0xFFFF);  // released
    EXPECT_EQ(hcum->drain(100).size(), 2u);
}

TEST_F(CtrlLinkTx, QueuedPacketGoesWhenTheOneAheadIsAcknowledged) {
    PostEvent(1);
    PostEvent(2);
    auto first = hcum->drain(100);
    ASSERT_EQ(first.size(), 1u);  // the second waits
    std::vector<std::vector<uint8_t>> seen;
    EXPECT_EQ(SeenAt({50}, &seen).back(), 0u);
    hcum->send_to(AckOf(first[0]), kLinkBoardIp, kUc);
    AtMs(60);  // the acknowledgement releases the second in the same pass
    auto second = hcum->drain(100);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0][14 + 9], 2);
    seen = second;
    // then 170, 190, 210, 230 ms apart, and given up 250 ms after the fifth
    auto counts = SeenAt({229, 230, 419, 420, 629, 630, 859, 860, 1109}, &seen);
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 2, 3, 3, 4, 4, 5, 5}));
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 0u);
    AtMs(1110);
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 1u);
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
}

TEST_F(CtrlLinkTx, QueuedPacketGoesWhenTheOneAheadIsGivenUp) {
    PostEvent(1);
    PostEvent(2);
    std::vector<std::vector<uint8_t>> seen;
    auto counts = SeenAt({0, 300, 470, 660, 870, 1099}, &seen);
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 3, 4, 5, 5}));
    for (auto &d : seen) EXPECT_EQ(d[14 + 9], 1);
    AtMs(1100);
    auto next = hcum->drain(100);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][14 + 9], 2);
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 1u);
}

TEST_F(CtrlLinkTx, NegativeAcknowledgementResendsAtOnceForOneRetry) {
    PostEvent(1);
    auto first = hcum->drain(100);
    ASSERT_EQ(first.size(), 1u);
    std::vector<std::vector<uint8_t>> seen = first;
    AtMs(100);
    hcum->send_to(AckOf(first[0], PT_PKT_FLAG_NAK), kLinkBoardIp, kUc);
    AtMs(100);
    for (auto &d : hcum->drain(100)) seen.push_back(d);
    EXPECT_EQ(seen.size(), 2u);
    // it used up the first retry: 170 ms after it, then 190, 210, given up after 230
    auto counts = SeenAt({269, 270, 459, 460, 669, 670, 899}, &seen);
    EXPECT_EQ(counts, (std::vector<size_t>{2, 3, 3, 4, 4, 5, 5}));
    AtMs(900);
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 1u);
}

TEST_F(CtrlLinkTx, AnswersFromAnotherAddressAreIgnored) {
    PostEvent(1);
    auto first = hcum->drain(100);
    ASSERT_EQ(first.size(), 1u);
    // the same acknowledgement and rejection, from another board
    PeerPkt ack{0x12, PT_PKT_FLAG_ACK, {}, 900, peer_header(first[0]).seq};
    PeerPkt nak{0x12, PT_PKT_FLAG_NAK, {}, 901, peer_header(first[0]).seq};
    other->send_to(link_datagram(ack, kLinkPeerIp), kLinkBoardIp, kUc);
    AtMs(10);
    other->send_to(link_datagram(nak, kLinkPeerIp), kLinkBoardIp, kUc);
    AtMs(20);
    std::vector<std::vector<uint8_t>> seen;
    EXPECT_EQ(SeenAt({299, 300}, &seen), (std::vector<size_t>{0, 1}));
    // from the destination it ends the retransmissions
    ToBoard(*hcum, AckOf(first[0]));
    EXPECT_EQ(SeenAt({470, 2000}, &seen), (std::vector<size_t>{1, 1}));
    EXPECT_EQ(g_pstrTmrRegHead, nullptr);
    EXPECT_EQ(g_strTxStcRBufInfo.pucDrain, g_strTxStcRBufInfo.pucFill);
    EXPECT_EQ(ptPktTxGetGiveUpCount(), 0u);
}

}  // namespace
