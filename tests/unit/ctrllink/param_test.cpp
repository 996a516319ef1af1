// Parameter and presence service against the test's sockets: the
// requester at 192.0.2.2 (the main control board's address), another
// board at 192.0.2.3, a member of the group at port 6254.
#include <arpa/inet.h>
#include <string.h>

#include <gtest/gtest.h>

#include <vector>

#include "ctrllink/pt_param.h"
#include "tests/support/ctrllink_fixture.h"
#include "tests/support/subctl_msgs.h"

namespace {

using namespace tg_test;

constexpr uint16_t kUc = PT_LINK_UC_PORT, kMc = PT_LINK_MC_PORT;
constexpr uint16_t kBoardType = 0x0526;
const ParamParty kMcb{0x0521, {0x02, 0, 0, 0, 0, 0x21}, kLinkHcumIp};
const ParamParty kOther{0x0531, {0x02, 0, 0, 0, 0, 0x31}, kLinkPeerIp};
const Bytes8 kUnicast = ParamTlv(17, {1});

// One answer of the board: its header fields, where it came from and the
// message read plainly.
struct Answer {
    PeerHdr h;
    uint16_t fromPort;
    Bytes8 payload;
    ParamRead m;
};

class CtrlLinkParam : public LinkFixture {
   protected:
    void SetUp() override {
        LinkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Start();
        group = std::make_unique<UdpPeer>(kLinkHcumIp, kMc, true);
    }

    ParamParty Board() const {
        ParamParty b{kBoardType, {}, kLinkBoardIp};
        memcpy(b.mac.data(), kBoardMac, 6);
        return b;
    }
    // A request of `from` to the board (header target `to`).
    void Send(const UdpPeer &p, const ParamParty &from, uint8_t type, uint16_t session, const Bytes8 &elements = kUnicast,
              const ParamParty *to = nullptr, uint8_t flags = PT_PKT_FLAG_SUBCTL) {
        Bytes8 m = ParamMsg(type, ParamHeader(session, to ? *to : Board(), from), elements);
        ToBoard(p, link_datagram({0x53, flags, m, ++peerSeq, 0xFFFF, 0x21}, from.ip));
    }
    // The board's parameter answers at p, each acknowledged when it asks
    // (or the next one to that address would wait behind it).
    std::vector<Answer> Answers(const UdpPeer &p, uint32_t ackFrom = kLinkHcumIp) {
        std::vector<Answer> out;
        std::vector<uint8_t> d;
        sockaddr_in from{};
        while (p.recv(&d, &from, 20)) {
            PeerHdr h = peer_header(d);
            if (h.type != 0x54 || d.size() < PT_PKT_HDR_LEN + 2 || d[PT_PKT_HDR_LEN] != 2) continue;
            Bytes8 payload(d.begin() + PT_PKT_HDR_LEN, d.end());
            out.push_back({h, ntohs(from.sin_port), payload, ReadParam(payload)});
            if (h.flags & PT_PKT_FLAG_ACK_REQ)
                ToBoard(p, link_datagram({0x12, PT_PKT_FLAG_ACK, {}, ++peerSeq, h.seq}, ackFrom));
        }
        return out;
    }
    // The one answer at p with its type and session, result given.
    void ExpectAnswer(const UdpPeer &p, uint8_t type, uint16_t session, uint8_t result, const ParamParty &to,
                      uint32_t ackFrom = kLinkHcumIp) {
        auto a = Answers(p, ackFrom);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].m.type, type);
        EXPECT_EQ(a[0].m.session, session);
        EXPECT_EQ(a[0].m.result, std::optional<uint8_t>(result));
        EXPECT_EQ(a[0].m.to.devType, to.devType);
        EXPECT_EQ(a[0].m.to.mac, to.mac);
        EXPECT_EQ(a[0].m.to.ip, to.ip);
        EXPECT_EQ(a[0].m.from.devType, kBoardType);
        EXPECT_EQ(a[0].m.from.ip, kLinkBoardIp);
        EXPECT_EQ(a[0].m.headerElements, 7u);
    }

    std::unique_ptr<UdpPeer> group;
    uint16_t peerSeq = 200;
};

TEST_F(CtrlLinkParam, PresenceMask) {
    struct Row {
        uint16_t devType;
        uint32_t ip;
        bool zeroMac;
        bool answered;
    } rows[] = {
        {0x0626, 0, true, false},  // application 38, configuration bit 2, number bit 1 only
        {0x0500, 0, true, true},   // any application, bits that include this board's
        {0x0000, 0, true, true},
        {0x0526, kLinkBoardIp, false, true},
        {0x0026, 0, true, true},
        {0x0426, 0, true, true},
        {0x0527, 0, true, false},  // another application
        {0x0826, 0, true, false},  // another configuration
        {0x0526, kLinkPeerIp, true, false},
        {0x0526, 0, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.devType << " " << r.ip);
        ParamParty to{r.devType, {}, r.ip};
        if (!r.zeroMac) memcpy(to.mac.data(), kBoardMac, 6);
        Send(*hcum, kMcb, PT_PARAM_MSG_PRESENCE_REQ, 0, kUnicast, &to);
        if (r.answered) {
            ExpectAnswer(*hcum, PT_PARAM_MSG_PRESENCE_REP, 0, 0, kMcb);
        } else {
            EXPECT_TRUE(Answers(*hcum).empty());
        }
    }
    // another board's MAC
    ParamParty to = Board();
    to.mac[5] ^= 1;
    Send(*hcum, kMcb, PT_PARAM_MSG_PRESENCE_REQ, 0, kUnicast, &to);
    EXPECT_TRUE(Answers(*hcum).empty());
}

TEST_F(CtrlLinkParam, AnswerRouting) {
    // no element 17: to the group, not reliable
    Send(*hcum, kMcb, PT_PARAM_MSG_PRESENCE_REQ, 0, {});
    auto a = Answers(*group);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].h.flags, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_MC);
    EXPECT_EQ(a[0].h.sndr, PT_PKT_SNDR_TYPE_BOARD);
    EXPECT_EQ(a[0].fromPort, kUc);
    EXPECT_EQ(a[0].m.type, PT_PARAM_MSG_PRESENCE_REP);
    EXPECT_TRUE(Answers(*hcum).empty());

    // element 17 = 0: the group too; = 1: the requester's port 5588, reliably
    Send(*hcum, kMcb, PT_PARAM_MSG_PRESENCE_REQ, 0, ParamTlv(17, {0}));
    EXPECT_EQ(Answers(*group).size(), 1u);
    Send(*hcum, kMcb, PT_PARAM_MSG_PRESENCE_REQ, 0, kUnicast);
    a = Answers(*hcum);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].h.flags, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ);
    EXPECT_TRUE(Answers(*group).empty());

    // unacknowledged, it is sent again
    Send(*hcum, kMcb, PT_PARAM_MSG_PRESENCE_REQ, 0, kUnicast);
    std::vector<uint8_t> d;
    ASSERT_TRUE(hcum->recv(&d));
    AtMs(300);
    std::vector<uint8_t> again;
    ASSERT_TRUE(hcum->recv(&again));
    EXPECT_EQ(again, d);
}

TEST_F(CtrlLinkParam, Sessions) {
    Send(*hcum, kMcb, PT_PARAM_MSG_SESSION_START_REQ, 7);
    ExpectAnswer(*hcum, PT_PARAM_MSG_SESSION_START_REP, 7, 0, kMcb);
    EXPECT_EQ(ptPktCmnGetParamSessionID(), 7);
    EXPECT_EQ(ptPktCmnGetParamDstIPAddr(), kLinkHcumIp);
    EXPECT_EQ(ptPktCmnGetParamDstDevType(), kMcb.devType);
    EXPECT_EQ(memcmp(ptPktCmnGetParamDstMACAddrPtr(), kMcb.mac.data(), 6), 0);

    // a second board is refused with its own session id; the session stays
    Send(*other, kOther, PT_PARAM_MSG_SESSION_START_REQ, 9);
    ExpectAnswer(*other, PT_PARAM_MSG_SESSION_START_REP, 9, 1, kOther, kLinkPeerIp);
    EXPECT_EQ(ptPktCmnGetParamSessionID(), 7);
    EXPECT_EQ(ptPktCmnGetParamDstIPAddr(), kLinkHcumIp);

    // presence: matched for the session peer, not for another
    Send(*hcum, kMcb, PT_PARAM_MSG_PRESENCE_REQ, 7);
    ExpectAnswer(*hcum, PT_PARAM_MSG_PRESENCE_REP, 0, 0, kMcb);
    Send(*other, kOther, PT_PARAM_MSG_PRESENCE_REQ, 7);
    ExpectAnswer(*other, PT_PARAM_MSG_PRESENCE_REP, 0, 1, kOther, kLinkPeerIp);

    // value get within the session, and from another address
    Send(*hcum, kMcb, PT_PARAM_MSG_VALUE_GET_REQ, 7);
    ExpectAnswer(*hcum, PT_PARAM_MSG_VALUE_GET_REP, 7, 0, kMcb);
    Send(*other, kOther, PT_PARAM_MSG_VALUE_GET_REQ, 7);
    EXPECT_TRUE(Answers(*other).empty());
    Send(*hcum, kMcb, PT_PARAM_MSG_VALUE_GET_REQ, 8);
    EXPECT_TRUE(Answers(*hcum).empty()) << "another session id";

    // the restart request is not served
    Send(*hcum, kMcb, PT_PARAM_MSG_RESTART_REQ, 7);
    EXPECT_TRUE(Answers(*hcum).empty());

    // end by the peer: result 0 carrying 7, then no session
    Send(*hcum, kMcb, PT_PARAM_MSG_SESSION_END_REQ, 7);
    ExpectAnswer(*hcum, PT_PARAM_MSG_SESSION_END_REP, 7, 0, kMcb);
    EXPECT_EQ(ptPktCmnGetParamSessionID(), 0);
    EXPECT_EQ(ptPktCmnGetParamDstIPAddr(), 0u);
    Send(*hcum, kMcb, PT_PARAM_MSG_SESSION_END_REQ, 7);
    ExpectAnswer(*hcum, PT_PARAM_MSG_SESSION_END_REP, 7, 1, kMcb);

    // a value write fails and closes the session
    Send(*other, kOther, PT_PARAM_MSG_SESSION_START_REQ, 9);
    ExpectAnswer(*other, PT_PARAM_MSG_SESSION_START_REP, 9, 0, kOther, kLinkPeerIp);
    Send(*other, kOther, PT_PARAM_MSG_VALUE_SET_REQ, 9, Cat({kUnicast, ParamTlv(65, {1, 2, 3})}));
    ExpectAnswer(*other, PT_PARAM_MSG_VALUE_SET_REP, 9, 1, kOther, kLinkPeerIp);
    EXPECT_EQ(ptPktCmnGetParamSessionID(), 0);
    Send(*other, kOther, PT_PARAM_MSG_VALUE_SET_REQ, 9);
    EXPECT_TRUE(Answers(*other).empty()) << "outside a session";
}

// Requests that are not served: a claimed sender that is not the source,
// and elements whose length is not their field's.
TEST_F(CtrlLinkParam, MalformedOrForgedRequestsAreIgnored) {
    auto presence = [&](const Bytes8 &header, const Bytes8 &elements) {
        Bytes8 m = ParamMsg(PT_PARAM_MSG_PRESENCE_REQ, header, elements);
        ToBoard(*hcum, link_datagram({0x53, PT_PKT_FLAG_SUBCTL, m, ++peerSeq}, kLinkHcumIp));
        return Answers(*hcum).size();
    };
    const Bytes8 good = ParamHeader(0, Board(), kMcb);
    EXPECT_EQ(presence(good, kUnicast), 1u);
    EXPECT_EQ(presence(ParamHeader(0, Board(), kOther), kUnicast), 0u) << "element '7' is another board's";
    Bytes8 shortType = good;
    shortType[5] = 1;  // element '2' of length 1: the rest is cut and misread
    shortType.erase(shortType.begin() + 7);
    EXPECT_EQ(presence(shortType, kUnicast), 0u);
    Bytes8 longIp = Cat({ParamTlv('4', Be(0, 5)), ParamHeader(0, Board(), kMcb)});
    EXPECT_EQ(presence(longIp, kUnicast), 0u);
    EXPECT_EQ(presence(good, ParamTlv(17, {1, 0})), 0u) << "element 17 of length 2";
    Bytes8 cut(good.begin(), good.end() - 2);  // element '7' runs past the payload
    EXPECT_EQ(presence(cut, {}), 0u);
    // elements in another order, the header ending at the first other type
    Bytes8 reordered = Cat({ParamTlv('7', Be(kLinkHcumIp, 4)), ParamTlv('4', Be(kLinkBoardIp, 4)),
                            ParamTlv('2', Be(kBoardType, 2))});
    EXPECT_EQ(presence(reordered, kUnicast), 1u);
}

TEST_F(CtrlLinkParam, RepliesToThisBoardGoToTheGatewayCore) {
    auto reply = [&](const ParamParty &to, bool toGroup) {
        Bytes8 m = ParamMsg(PT_PARAM_MSG_SESSION_START_REP, ParamHeader(5, to, kMcb), ParamTlv(33, {0}));
        uint8_t flags = PT_PKT_FLAG_SUBCTL | (toGroup ? PT_PKT_FLAG_MC : 0);
        auto d = link_datagram({0x54, flags, m, ++peerSeq}, kLinkHcumIp);
        hcum->send_to(d, toGroup ? PT_LINK_MC_GROUP : kLinkBoardIp, toGroup ? kMc : kUc);
        ptPktRxThreadPass();
        return m;
    };
    Bytes8 m = reply(Board(), false);
    auto up = Delivered();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].code, PT_MSGQ_MSG_GEN_REP);
    EXPECT_EQ(up[0].sender, PT_MSGQ_OBJ_PROT_RX);
    EXPECT_EQ(up[0].sub, 28u);
    EXPECT_TRUE(up[0].data1.empty());
    EXPECT_EQ(up[0].data2, m);
    reply(Board(), true);
    up = Delivered();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].sub, 29u);
    ParamParty notMe = Board();
    notMe.devType = 0;  // replies match strictly
    reply(notMe, false);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(CtrlLinkParam, NotifyModeHandsRequestsOn) {
    ptPktCmnSetParamTAReqNotifyMode(1);
    Send(*hcum, kMcb, PT_PARAM_MSG_RESTART_REQ, 0);
    Send(*hcum, kMcb, PT_PARAM_MSG_VALUE_SET_REQ, 0);
    auto up = Delivered();
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].code, PT_MSGQ_MSG_GEN_REQ);
    EXPECT_EQ(up[0].sub, 20u);
    EXPECT_EQ(ReadParam(up[0].data2).type, PT_PARAM_MSG_RESTART_REQ);
    EXPECT_EQ(ReadParam(up[1].data2).type, PT_PARAM_MSG_VALUE_SET_REQ);
    EXPECT_TRUE(Answers(*hcum).empty());
}

TEST_F(CtrlLinkParam, Builders) {
    uint8_t b[64];
    ptPktCmnSetParamDstHdrValue(0x1234, kMcb.mac.data(), kLinkHcumIp);
    ptPktCmnSetParamSessionID(0x0102);
    struct Row {
        int (*build)(uint8_t *, int, int);
        uint8_t request, reply;
        bool session;
    } rows[] = {
        {ptPktCmnMakeParamPresenceMsg, 17, 20, false},    {ptPktCmnMakeParamSessionStartMsg, 33, 36, true},
        {ptPktCmnMakeParamSessionEndMsg, 34, 40, true},   {ptPktCmnMakeParamRestartMsg, 130, 136, true},
        {ptPktCmnMakeParamCommonValueSetMsg, 65, 68, true}, {ptPktCmnMakeParamCommonValueGetMsg, 66, 72, true},
    };
    const ParamParty target{0x1234, kMcb.mac, kLinkHcumIp};
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.request));
        const Bytes8 header = ParamHeader(r.session ? 0x0102 : 0, target, Board());
        int n = r.build(b, 1, 1);
        EXPECT_EQ(Bytes8(b, b + n), ParamMsg(r.request, header, ParamTlv(17, {0})));
        n = r.build(b, 0, 0);
        EXPECT_EQ(Bytes8(b, b + n), ParamMsg(r.reply, header, ParamTlv(33, {1})));
    }
    EXPECT_EQ(ptPktCmnSetParamHeader(b, 0, 0, nullptr, 0, 0, nullptr, 0), 40);
    EXPECT_EQ(ptPktCmnSetParamTLV(b, 1, 2, nullptr), 0);
    EXPECT_EQ(ptPktCmnSetParamTLV(b, 1, 0, nullptr), 2);
    const Bytes8 e = Cat({ParamTlv(5, {9}), ParamTlv(6, {1, 2}), {7, 9, 0}});
    uint8_t len = 0, value[255];
    EXPECT_EQ(ptPktCmnFindAndGetParamTLV(e.data(), int(e.size()), 6, &len, value), 3);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(Bytes8(value, value + 2), (Bytes8{1, 2}));
    EXPECT_EQ(ptPktCmnFindAndGetParamTLV(e.data(), int(e.size()), 7, &len, value), -1) << "runs past the end";
    EXPECT_EQ(ptPktTxSendParamFormatedMsg(b, 2, kLinkHcumIp, kUc, 0), -1) << "byte 0 not 2";
    const uint8_t unknown[] = {2, 21};
    EXPECT_EQ(ptPktTxSendParamFormatedMsg(unknown, 2, kLinkHcumIp, kUc, 0), -1);

    EXPECT_EQ(ptPktCmnGetParamMyDevType(), kBoardType);
    EXPECT_EQ(ptPktCmnGetParamMyCPUType(), 0x05);
    EXPECT_EQ(ptPktCmnGetByteValueFromByteHexString("aF"), 0xAF);
    EXPECT_EQ(ptPktCmnGetByteValueFromByteHexString("3z"), 0x30);
    EXPECT_EQ(ptPktCmnGetParamCurSessionSeqNum(), 1);
    EXPECT_EQ(ptPktCmnInstallParamNewSessionID(), 2);
    g_usParamSessionSeqNum = 65520;
    EXPECT_EQ(ptPktCmnInstallParamNewSessionID(), 1);
    EXPECT_EQ(ptPktCmnGetParamSessionID(), 1);
}

}  // namespace
