// NAT discovery against the test's sockets (the main control board's at
// 192.0.2.2 as the server, another board's at 192.0.2.3): the client as a
// state table, its timer and give-up, the application side, the server as
// a table, and starts from another thread while the receive side runs.
#include <arpa/inet.h>
#include <string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ctrllink/pt_stun.h"
#include "tests/support/ctrllink_fixture.h"
#include "tests/support/subctl_msgs.h"

namespace {

using namespace tg_test;

constexpr uint16_t kUc = PT_LINK_UC_PORT, kMc = PT_LINK_MC_PORT;
constexpr uint32_t kPublicIp = 0xC6336407u;  // 198.51.100.7, the board as the server sees it
constexpr uint16_t kPublicPort = 40001;
enum : uint8_t { kReq = 1, kRep = 2, kErr = 3 };
enum : uint8_t { kSrc = 1, kDst = 2, kResp = 65, kChange = 66, kMapped = 129, kChanged = 130, kEcho = 131, kCode = 132 };

// One datagram a peer socket received.
struct Got {
    PeerHdr h;
    Bytes8 payload;
    uint16_t fromPort;
};
std::vector<Got> GotAt(const UdpPeer &p, int ms = 20) {
    std::vector<Got> out;
    std::vector<uint8_t> d;
    sockaddr_in from{};
    while (p.recv(&d, &from, ms)) out.push_back({peer_header(d), Bytes8(d.begin() + PT_PKT_HDR_LEN, d.end()), ntohs(from.sin_port)});
    return out;
}
bool IsNat(const Got &g, uint8_t msgType) {
    return g.h.type == (msgType == kReq ? 0x53 : 0x54) && g.payload.size() >= 2 && g.payload[0] == 1 &&
           g.payload[1] == msgType;
}

class CtrlLinkStun : public LinkFixture {
   protected:
    void SetUp() override {
        LinkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Start(1);
        hcum6254 = std::make_unique<UdpPeer>(kLinkHcumIp, kMc);
    }

    // A fresh link with NAT discovery on, the clock a second further.
    void Restart() {
        ptKTSProtTerminate();
        Start(1);
        now += 1000;
        AtMs(now);
        for (const UdpPeer *p : {hcum.get(), other.get(), hcum6254.get()}) p->drain(5);
        requests.clear();
    }

    // The board's bind requests the server got, in order (retransmissions
    // included); its other datagrams (acknowledgements) are passed over.
    void Collect() {
        for (const Got &g : GotAt(*hcum))
            if (IsNat(g, kReq)) requests.push_back(g);
    }
    std::set<uint16_t> RequestNumbers() const {
        std::set<uint16_t> s;
        for (const Got &g : requests) s.insert(g.h.seq);
        return s;
    }

    void From(const UdpPeer &p, const std::vector<uint8_t> &d) {
        ToBoard(p, d);
        Collect();
    }
    void Ack(uint16_t seq) { From(*hcum, link_datagram({0x12, PT_PKT_FLAG_ACK, {}, ++peerSeq, seq}, kLinkHcumIp)); }
    // A reliable reply keyed as the board reads it: with element 1's
    // address, which is the sender's own.
    void Reply(const UdpPeer &p, uint32_t ip, const Bytes8 &payload) {
        From(p, link_datagram({0x54, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ, payload, ++peerSeq}, ip));
    }
    Bytes8 GoodReply(uint32_t serverIp, std::initializer_list<uint8_t> leaveOut = {}) {
        Bytes8 m = {1, kRep};
        auto add = [&](uint8_t type, const Bytes8 &e) {
            for (uint8_t t : leaveOut)
                if (t == type) return;
            m.insert(m.end(), e.begin(), e.end());
        };
        add(kSrc, StunAddrTlv(kSrc, serverIp, kUc));
        add(kDst, StunAddrTlv(kDst, kPublicIp, kPublicPort));
        add(kMapped, StunAddrTlv(kMapped, kPublicIp, kPublicPort));
        add(kChanged, StunAddrTlv(kChanged, 0, kMc));
        return m;
    }

    uint32_t State(unsigned index) const { return ptPktCmnGetSTUNStepState(index); }
    bool TimerAlive() const { return g_uiSTUNClientTmrID != PT_TMR_INVALID_ID; }
    StunAddrValue Mapped() const {
        uint32_t ip = 1;
        uint16_t port = 1;
        ptPktCmnGetSTUNCurMappedAddr(&ip, &port);
        return {ip, port};
    }

    std::unique_ptr<UdpPeer> hcum6254;
    std::vector<Got> requests;
    uint16_t peerSeq = 100;
    uint64_t now = 0;
};

// ---- the client ----

enum Ev {
    kAck,            // the server acknowledges the last request
    kGood,           // acknowledges it and replies with 1, 2, 129, 130
    kGoodNoAck,      // replies, its acknowledgement lost
    kGood4,          // the change-port reply, from the server's port 6254
    kNo1, kNo129, kNo130,
    kErrCode, kErrNoCode, kErrNo1,
    kOtherAddr,      // a good reply from another board
    kOtherType,      // a reply of message type 4
    kTimeout,        // 4000 ms after the last request
    kRetxOut,        // the last request's retransmissions run out (no acknowledgement)
    kStaleTimer,     // the callback with another id, and with another tag
    kStaleGiveUp,    // a give-up of another sequence number
};

TEST_F(CtrlLinkStun, ClientStateTable) {
    constexpr uint32_t D = PT_STUN_STATE_DISABLED, I = PT_STUN_STATE_IDLE, S = PT_STUN_STATE_SKIPPED,
                       R = PT_STUN_STATE_RUNNING, OK = PT_STUN_STATE_SUCCESS, F = PT_STUN_STATE_FAILED,
                       E = PT_STUN_STATE_ERROR;
    (void)D;
    struct Row {
        const char *what;
        uint32_t type;
        std::vector<Ev> events;
        uint32_t overall, step0, step4;
        bool mapped, timer;
        size_t requests;  // sequence numbers the server saw
    } rows[] = {
        {"good reply", 0, {kGood}, OK, OK, S, true, false, 1},
        {"reply without element 1", 0, {kNo1}, F, E, S, false, false, 1},
        {"reply without element 129", 0, {kNo129}, F, E, S, false, false, 1},
        {"reply without element 130", 0, {kNo130}, F, E, S, false, false, 1},
        {"error reply with its code", 0, {kErrCode}, F, E, S, false, false, 1},
        {"error reply without a code", 0, {kErrNoCode}, F, E, S, false, false, 1},
        {"error reply without element 1", 0, {kErrNo1}, F, E, S, false, false, 1},
        {"acknowledged, never answered", 0, {kAck, kTimeout}, F, F, S, false, false, 1},
        {"never acknowledged", 0, {kRetxOut}, F, F, S, false, false, 1},
        {"reply from another board", 0, {kOtherAddr}, R, R, S, false, true, 1},
        {"reply from another board, then the timer", 0, {kOtherAddr, kTimeout}, F, F, S, false, false, 1},
        {"reply of another type", 0, {kOtherType}, R, R, S, false, true, 1},
        {"reply of another type, then the good one", 0, {kOtherType, kGood}, OK, OK, S, true, false, 1},
        {"stale timer", 0, {kStaleTimer}, R, R, S, false, true, 1},
        {"stale give-up", 0, {kStaleGiveUp}, R, R, S, false, true, 1},
        {"type 2 ends as type 0", 2, {kGood}, OK, OK, I, true, false, 1},
        {"port test: both replies", 1, {kGood, kGood4}, OK, OK, OK, true, false, 2},
        {"port test: second acknowledged, never answered", 1, {kGood, kAck, kTimeout}, OK, OK, F, true, false, 2},
        {"port test: second never acknowledged", 1, {kGood, kRetxOut}, OK, OK, E, true, false, 2},
        {"port test: first reply without 130", 1, {kNo130}, F, E, I, false, false, 1},
        {"port test: second from another board", 1, {kGood, kOtherAddr}, R, OK, R, true, true, 2},
        // the step-0 request is given up after its reply came: step 4 goes on
        {"port test: step 0 given up late", 1, {kGoodNoAck, kRetxOut, kAck, kGood4}, OK, OK, OK, true, false, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        const uint64_t t0 = now;
        ASSERT_EQ(ptPktCmnStartSTUNProc(r.type, kLinkHcumIp, kUc), 0);
        Collect();
        ASSERT_EQ(requests.size(), 1u);
        uint64_t lastReq = t0;
        size_t seen = 1;
        for (Ev ev : r.events) {
            const uint16_t seq = requests.back().h.seq;
            switch (ev) {
            case kAck: Ack(seq); break;
            case kGood: Ack(seq); Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp)); break;
            case kGoodNoAck: Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp)); break;
            case kGood4: Ack(seq); Reply(*hcum6254, kLinkHcumIp, GoodReply(kLinkHcumIp)); break;
            case kNo1: Ack(seq); Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp, {kSrc})); break;
            case kNo129: Ack(seq); Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp, {kMapped})); break;
            case kNo130: Ack(seq); Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp, {kChanged})); break;
            case kErrCode:
            case kErrNoCode:
            case kErrNo1: {
                Bytes8 m = {1, kErr};
                if (ev != kErrNo1) m = Cat({m, StunAddrTlv(kSrc, kLinkHcumIp, kUc)});
                m = Cat({m, StunAddrTlv(kDst, kPublicIp, kPublicPort)});
                if (ev != kErrNoCode) m = Cat({m, StunShortTlv(kCode, 4)});
                Ack(seq);
                Reply(*hcum, kLinkHcumIp, m);
                if (ev == kErrCode) {
                    EXPECT_EQ(g_usSTUNErrorCode, 4);
                }
                break;
            }
            case kOtherAddr: Ack(seq); Reply(*other, kLinkPeerIp, GoodReply(kLinkPeerIp)); break;
            case kOtherType: Ack(seq); Reply(*hcum, kLinkHcumIp, Cat({{1, 4}, GoodReply(kLinkHcumIp)})); break;
            case kTimeout:
                now = lastReq + PT_STUN_CLIENT_TMR_MS - 1;
                AtMs(now);
                EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{R}) << "a millisecond before the timer";
                AtMs(++now);
                break;
            case kRetxOut:
                for (uint64_t at : {300, 470, 660, 870, 1100}) AtMs(now = lastReq + at);
                Collect();
                break;
            case kStaleTimer: {
                uint32_t tag = g_ucSTUNProcType << 16 | g_ucPtSTUNCurTestStep;
                EXPECT_EQ(ptPktTxSTUNTmrCB(g_uiSTUNClientTmrID + 1, tag, nullptr), -1);
                EXPECT_EQ(ptPktTxSTUNTmrCB(g_uiSTUNClientTmrID, tag ^ 0x10000, nullptr), -1);
                break;
            }
            case kStaleGiveUp: ptPktCmnSTUNBindReqGivenUp(static_cast<uint16_t>(seq ^ 1)); break;
            }
            if (RequestNumbers().size() > seen) {
                seen = RequestNumbers().size();
                lastReq = now;
            }
        }
        EXPECT_EQ(ptPktCmnGetSTUNProcState(), r.overall);
        EXPECT_EQ(State(PT_STUN_STATE_OVERALL), r.overall);
        EXPECT_EQ(State(0), r.step0);
        EXPECT_EQ(State(4), r.step4);
        EXPECT_EQ(Mapped(), (r.mapped ? StunAddrValue{kPublicIp, kPublicPort} : StunAddrValue{0, 0}));
        EXPECT_EQ(TimerAlive(), r.timer);
        EXPECT_EQ(RequestNumbers().size(), r.requests);
        for (unsigned step : {1u, 2u, 3u}) EXPECT_EQ(State(step), r.type == 2 ? I : S);
    }
}

TEST_F(CtrlLinkStun, BindRequestsOnTheWire) {
    ASSERT_EQ(ptPktCmnStartSTUNProc(PT_STUN_PROC_BIND_PORT_TEST, kLinkHcumIp, kUc), 0);
    Collect();
    ASSERT_EQ(requests.size(), 1u);
    const Got first = requests[0];
    EXPECT_EQ(first.h.sndr, PT_PKT_SNDR_TYPE_BOARD);
    EXPECT_EQ(first.h.flags, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ);
    EXPECT_EQ(first.payload, StunMsg(kReq, {StunAddrTlv(kSrc, kLinkBoardIp, kUc), StunAddrTlv(kDst, kLinkHcumIp, kUc)}));

    // the second goes to where the first reply came from, change-port last
    Ack(first.h.seq);
    Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].payload, StunMsg(kReq, {StunAddrTlv(kSrc, kLinkBoardIp, kUc), StunAddrTlv(kDst, kLinkHcumIp, kUc),
                                                  StunShortTlv(kChange, PT_STUN_CHANGE_PORT)}));
    EXPECT_EQ(ptPktCmnGetSTUNProcType(), 1u);
    EXPECT_EQ(g_ucPtSTUNCurTestStep, 4);
    EXPECT_EQ(g_ulPtSTUNMsgTLVDstIPAddr.load(), kPublicIp);  // element 2 of the reply
    EXPECT_EQ(g_usPtSTUNMsgTLVDstPort.load(), kPublicPort);
}

// No reply within 4000 ms: 32, and the mapped address of an earlier
// success goes; an earlier procedure's timer does nothing.
TEST_F(CtrlLinkStun, NoReplyClearsTheMappedAddress) {
    ASSERT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), 0);
    Collect();
    const uint32_t oldTimer = g_uiSTUNClientTmrID;
    Ack(requests[0].h.seq);
    Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp));
    ASSERT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_SUCCESS});
    EXPECT_EQ(ptPktTxSTUNTmrCB(oldTimer, 0, nullptr), -1);
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_SUCCESS});

    AtMs(now = 10);
    ASSERT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), 0);
    Collect();
    Ack(requests.back().h.seq);
    EXPECT_EQ(Mapped(), (StunAddrValue{kPublicIp, kPublicPort}));  // kept while the new one runs
    EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(nullptr, nullptr), -1);
    AtMs(now + 3999);
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_RUNNING});
    AtMs(now + 4000);
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_FAILED});
    EXPECT_EQ(ptPktCmnGetSTUNCurMappedAddr(nullptr, nullptr), 0);
    EXPECT_EQ(Mapped(), (StunAddrValue{0, 0}));
}

TEST_F(CtrlLinkStun, StartsAndTheirRefusals) {
    EXPECT_EQ(ptPktCmnCheckSTUNEnabled(), 1);
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_IDLE});
    EXPECT_EQ(ptPktCmnStartSTUNProc(3, kLinkHcumIp, kUc), -1);
    ASSERT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), 0);
    EXPECT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), -1) << "while running";
    Collect();
    Ack(requests.back().h.seq);
    Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp));
    ASSERT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_SUCCESS});

    // a reply after success changes nothing, even without element 129
    Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp, {kMapped}));
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_SUCCESS});
    EXPECT_EQ(Mapped(), (StunAddrValue{kPublicIp, kPublicPort}));

    ASSERT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), 0) << "after success";
    Collect();
    Ack(requests.back().h.seq);
    Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp, {kChanged}));
    ASSERT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_FAILED});
    EXPECT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), 0) << "after failure";

    // the server behind a NAT: element 1 names another address than the source
    Collect();
    Ack(requests.back().h.seq);
    const uint32_t inner = 0xAC100005u;  // 172.16.0.5
    Bytes8 rest = GoodReply(kLinkHcumIp, {kSrc});
    rest.erase(rest.begin(), rest.begin() + 2);
    Reply(*hcum, inner, Cat({{1, kRep}, StunAddrTlv(kSrc, inner, kUc), rest}));
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_SUCCESS});
    EXPECT_EQ(ptPktCmnCheckSTUNRepPeerNATEnv(), 1);
    uint32_t tlvIp, sockIp;
    uint16_t tlvPort, sockPort;
    EXPECT_EQ(ptPktCmnGetSTUNRepPeerAddr(&tlvIp, &tlvPort, &sockIp, &sockPort), 0);
    EXPECT_EQ(tlvIp, 0xAC100005u);
    EXPECT_EQ(sockIp, kLinkHcumIp);
    EXPECT_EQ(sockPort, kUc);

    // switched off
    ptKTSProtTerminate();
    Start(0);
    EXPECT_EQ(ptPktCmnCheckSTUNEnabled(), 0);
    EXPECT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), -1);
    EXPECT_EQ(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_DISABLED});
    for (unsigned i = 0; i <= 6; ++i) EXPECT_EQ(ptPktCmnGetSTUNStepState(i), uint32_t{PT_STUN_STATE_DISABLED});
}

// The results reported through "/msg/appmain" while the switch is on.
TEST_F(CtrlLinkStun, ResultReports) {
    EXPECT_EQ(ptPktCmnReportSTUNClientResultByMsgQ(g_siPktRxMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], 5, 27, 1, 2), -1);
    ptPktCmnEnableSTUNReportByMsgQ(1);
    ASSERT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), 0);
    Collect();
    Ack(requests.back().h.seq);
    Reply(*hcum, kLinkHcumIp, GoodReply(kLinkHcumIp));
    ASSERT_EQ(ptPktCmnStartSTUNProc(0, kLinkHcumIp, kUc), 0);
    Collect();
    for (uint64_t at : {300, 470, 660, 870, 1100}) AtMs(at);  // given up
    auto up = Delivered();
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].sender, PT_STUN_REPORT_RX_SENDER);
    EXPECT_EQ(up[0].sub, PT_STUN_REPORT_RX_SUBMSG);
    EXPECT_EQ(up[0].data2, Dest(kPublicIp, kPublicPort));
    EXPECT_EQ(up[1].sender, PT_STUN_REPORT_TX_SENDER);
    EXPECT_EQ(up[1].sub, PT_STUN_REPORT_TX_SUBMSG);
    EXPECT_EQ(up[1].data2, Dest(0, 0));
}

// ---- the server ----

TEST_F(CtrlLinkStun, ServerTable) {
    const uint32_t S = kLinkHcumIp;
    UdpPeer resp(kLinkHcumIp, 7000);
    const Bytes8 e1 = StunAddrTlv(kSrc, S, kUc), e2 = StunAddrTlv(kDst, kLinkBoardIp, kUc);
    const Bytes8 cut1(e1.begin(), e1.end() - 2);
    Bytes8 long1 = e1;
    long1[1] = 9;
    struct Row {
        const char *what;
        Bytes8 request;
        uint8_t answer;      // kRep or kErr
        uint16_t code;       // of an error reply
        const UdpPeer *at;   // where the answer arrives
        uint16_t fromPort;   // its source port
        std::optional<StunAddrValue> echo;
    } rows[] = {
        {"no element 1", StunMsg(kReq, {e2}), kErr, 2, hcum.get(), kUc, {}},
        {"change 5 without element 1", StunMsg(kReq, {e2, StunShortTlv(kChange, 5)}), kErr, 6, hcum.get(), kUc, {}},
        {"change above 3", StunMsg(kReq, {e1, e2, StunShortTlv(kChange, 4)}), kErr, 4, hcum.get(), kUc, {}},
        {"change-IP: no second server", StunMsg(kReq, {e1, e2, StunShortTlv(kChange, 1)}), kErr, 8, hcum.get(), kUc, {}},
        {"plain request", StunMsg(kReq, {e1, e2}), kRep, 0, hcum.get(), kUc, {}},
        {"change-port", StunMsg(kReq, {e1, e2, StunShortTlv(kChange, 2)}), kRep, 0, hcum.get(), kMc, {}},
        {"response address: another port of the source", StunMsg(kReq, {e1, e2, StunAddrTlv(kResp, S, 7000)}), kRep,
         0, &resp, kUc, StunAddrValue{S, 7000}},
        {"response address and change-port",
         StunMsg(kReq, {e1, e2, StunAddrTlv(kResp, S, 7000), StunShortTlv(kChange, 2)}), kRep, 0, &resp, kMc,
         StunAddrValue{S, 7000}},
        {"response address of a third party", StunMsg(kReq, {e1, e2, StunAddrTlv(kResp, kLinkPeerIp, kUc)}), kErr, 4,
         hcum.get(), kUc, {}},
        {"response address: the board's own", StunMsg(kReq, {e1, e2, StunAddrTlv(kResp, kLinkBoardIp, kUc)}), kErr,
         4, hcum.get(), kUc, {}},
        {"response address and change-IP",
         StunMsg(kReq, {e1, e2, StunAddrTlv(kResp, S, 7000), StunShortTlv(kChange, 1)}), kErr, 8, hcum.get(), kUc, {}},
        {"element 1 cut by the payload's end", StunMsg(kReq, {e2, cut1}), kErr, 2, hcum.get(), kUc, {}},
        {"element 1 of another length", StunMsg(kReq, {long1, e2}), kErr, 2, hcum.get(), kUc, {}},
        {"a length byte past the end hides element 1", StunMsg(kReq, {{kDst, 200}, e1}), kErr, 2, hcum.get(), kUc, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (const UdpPeer *p : {hcum.get(), hcum6254.get(), &resp}) p->drain(5);
        // element 1 keys the code when it counts, else the source does
        ToBoard(*hcum, link_datagram({0x53, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ, r.request, ++peerSeq}, S));
        std::vector<Got> answers;
        for (const Got &g : GotAt(*r.at))
            if (IsNat(g, r.answer)) answers.push_back(g);
        ASSERT_EQ(answers.size(), 1u);
        const Got &a = answers[0];
        // acknowledged, or the next answer to this address would wait behind it
        ToBoard(*hcum, link_datagram({0x12, PT_PKT_FLAG_ACK, {}, ++peerSeq, a.h.seq}, S));
        EXPECT_EQ(a.fromPort, r.fromPort);
        EXPECT_EQ(a.h.flags, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ);
        EXPECT_EQ(StunAddrOf(a.payload, kSrc), (StunAddrValue{kLinkBoardIp, kUc}));
        const uint16_t dstPort = r.at == &resp ? 7000 : kUc;
        EXPECT_EQ(StunAddrOf(a.payload, kDst), (StunAddrValue{S, dstPort}));
        if (r.answer == kErr) {
            EXPECT_EQ(a.payload, StunMsg(kErr, {StunAddrTlv(kSrc, kLinkBoardIp, kUc), StunAddrTlv(kDst, S, dstPort),
                                                StunShortTlv(kCode, r.code)}));
        } else {
            Bytes8 want = StunMsg(kRep, {StunAddrTlv(kSrc, kLinkBoardIp, kUc), StunAddrTlv(kDst, S, dstPort),
                                         StunAddrTlv(kMapped, S, kUc), StunAddrTlv(kChanged, 0, kMc)});
            if (r.echo) want = Cat({want, StunAddrTlv(kEcho, r.echo->ip, r.echo->port)});
            EXPECT_EQ(a.payload, want);
        }
        // nothing else went anywhere but the acknowledgement
        for (const UdpPeer *p : {hcum.get(), hcum6254.get(), &resp})
            for (const Got &g : GotAt(*p, 5)) EXPECT_EQ(g.h.type, 0x12) << "an extra datagram";
    }
}

// With a second server known (no caller sets one), change-IP is forwarded
// there with the requester as response address, and the requester gets
// nothing from this board.
TEST_F(CtrlLinkStun, ChangeIpIsForwardedToTheSecondServer) {
    ptPktCmnSet2ndSTUNServerInfo(kLinkPeerIp, kUc);
    const Bytes8 req = StunMsg(kReq, {StunAddrTlv(kSrc, 0xAC100005u, 1234), StunAddrTlv(kDst, kLinkBoardIp, kUc),
                                      StunShortTlv(kChange, 3)});
    ToBoard(*hcum, link_datagram({0x53, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ, req, 9}, 0xAC100005u));
    std::vector<Got> fwd;
    for (const Got &g : GotAt(*other))
        if (IsNat(g, kReq)) fwd.push_back(g);
    ASSERT_EQ(fwd.size(), 1u);
    EXPECT_EQ(fwd[0].payload, StunMsg(kReq, {StunAddrTlv(kSrc, kLinkBoardIp, kUc), StunAddrTlv(kDst, kLinkPeerIp, kUc),
                                             StunAddrTlv(kResp, kLinkHcumIp, kUc), StunShortTlv(kChange, 2)}));
    for (const Got &g : GotAt(*hcum)) EXPECT_EQ(g.h.type, 0x12);
    EXPECT_FALSE(TimerAlive()) << "no step of the board's own";
    EXPECT_EQ(ptPktCmnCheckSTUNReqPeerNATEnv(), 1);
}

TEST_F(CtrlLinkStun, BuildersAndReaders) {
    uint8_t b[64];
    EXPECT_EQ(ptPktCmnSetSTUNAddrTLV(b, 1, 2, 0, 0), 0) << "only IPv4";
    EXPECT_EQ(ptPktCmnSetSTUNChangeReqTLV(b, 4), 0);
    EXPECT_EQ(ptPktCmnMakeSTUNBindRepMsg(b, 1, 2, 0, 4, 5, 6, 0, 0), 0) << "no mapped address";
    EXPECT_EQ(ptPktTxMakeAndSendSTUNBindReqMsg(kLinkHcumIp, kUc, 0, 0, 4, 0), -1);
    EXPECT_EQ(ptPktTxMakeAndSendSTUNBindReqMsg(kLinkHcumIp, kUc, kLinkHcumIp, 7000, 1, 0), -1);
    ASSERT_EQ(ptPktCmnSetSTUNAddrTLV(b, kMapped, 1, htons(0x1234), htonl(0x0A000005u)), 10);
    EXPECT_EQ(Bytes8(b, b + 10), StunAddrTlv(kMapped, 0x0A000005u, 0x1234));
    uint8_t type, len, fam;
    uint16_t port, value;
    uint32_t ip;
    EXPECT_EQ(ptPktCmnGetSTUNAddrTLV(b, &type, &len, &fam, &port, &ip), 0);
    EXPECT_EQ(type, kMapped);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(fam, 1);
    EXPECT_EQ(ntohs(port), 0x1234);
    EXPECT_EQ(ntohl(ip), 0x0A000005u);
    EXPECT_EQ(ptPktCmnGetSTUNAddrTLV(nullptr, &type, nullptr, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(ptPktCmnSetSTUNErrCodeTLV(b, 0x0102), 4);
    EXPECT_EQ(ptPktCmnGetSTUNErrCodeTLV(b, &type, &len, &value), 0);
    EXPECT_EQ(Bytes8(b, b + 4), (Bytes8{kCode, 2, 1, 2}));
    EXPECT_EQ(ntohs(value), 0x0102);
    EXPECT_EQ(ptPktCmnMakeAddrInfo(b, kLinkHcumIp, kUc), 10);
    EXPECT_EQ(Bytes8(b, b + 10), Dest(kLinkHcumIp, kUc));

    // the shared element rule: inside, and of its form's length
    const Bytes8 e = Cat({StunShortTlv(kChange, 2), StunAddrTlv(kSrc, 1, 2), {kCode, 3, 0, 0, 0}});
    EXPECT_EQ(ptPktCmnFindSTUNTLV(e.data(), int(e.size()), kChange), e.data());
    EXPECT_EQ(ptPktCmnFindSTUNTLV(e.data(), int(e.size()), kSrc), e.data() + 4);
    EXPECT_EQ(ptPktCmnFindSTUNTLV(e.data(), 13, kSrc), nullptr) << "cut";
    EXPECT_EQ(ptPktCmnFindSTUNTLV(e.data(), int(e.size()), kCode), nullptr) << "length 3";
    EXPECT_EQ(ptPktCmnFindSTUNTLV(e.data(), int(e.size()), kMapped), nullptr);
}

// Starts from the gateway core's thread while replies, timers and
// give-ups run in the receive thread, a server answering most requests.
TEST_F(CtrlLinkStun, StartsFromAnotherThread) {
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread rx([&] {
        uint16_t seq = 1000;
        while (!stop) {
            ptPktRxThreadPass();
            std::vector<uint8_t> d;
            while (hcum->recv(&d, nullptr, 0)) {
                if (d.size() < PT_PKT_HDR_LEN + 2 || d[2] != 0x53 || d[PT_PKT_HDR_LEN] != 1) continue;
                uint16_t reqSeq = static_cast<uint16_t>(d[6] << 8 | d[7]);
                hcum->send_to(link_datagram({0x12, PT_PKT_FLAG_ACK, {}, ++seq, reqSeq}, kLinkHcumIp), kLinkBoardIp, kUc);
                if (reqSeq % 3 == 0) continue;  // acknowledged, never answered
                hcum->send_to(link_datagram({0x54, PT_PKT_FLAG_SUBCTL, GoodReply(kLinkHcumIp), ++seq}, kLinkHcumIp),
                              kLinkBoardIp, kUc);
                ++answered;
            }
        }
    });
    int started = 0, refused = 0;
    for (int i = 0; i < 5000 && started < 40; ++i) {
        int rc = ptPktCmnStartSTUNProc(i % 2, kLinkHcumIp, kUc);
        (rc == 0 ? started : refused) += 1;
        (void)ptPktCmnGetSTUNProcState();
        (void)ptPktCmnGetSTUNCurMappedAddr(nullptr, nullptr);
        pal_clock_advance((i % 7 == 0 ? 4000 : 3) * 1000000ull);  // the client timer now and then
        struct timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    stop = true;
    rx.join();
    EXPECT_EQ(started, 40);
    EXPECT_GT(answered.load(), 10);
    pal_clock_advance(6000 * 1000000ull);
    ptPktRxThreadPass();
    EXPECT_NE(ptPktCmnGetSTUNProcState(), uint32_t{PT_STUN_STATE_RUNNING}) << "every procedure ended";
    (void)refused;
}

}  // namespace
