// Receive side: what each datagram gets (answer, delivery), the main control
// board's source, reads that stay inside the datagram, the duplicate
// check, and the hand-over to "/msg/appmain".
#include <arpa/inet.h>
#include <string.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/ctrllink_fixture.h"

namespace {

using namespace tg_test;

constexpr uint16_t kUc = PT_LINK_UC_PORT, kMc = PT_LINK_MC_PORT;
constexpr uint32_t kGroup = 0xEF141332u;
const uint8_t kOtherMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};

std::vector<uint8_t> Elem(uint8_t id, const std::vector<uint8_t> &value) {
    std::vector<uint8_t> e(2 + value.size());
    e[0] = id;
    e[1] = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), e.begin() + 2);
    return e;
}
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The answer a peer got: ACK or NAK flags, the number answered, the port
// it came from; the code checked against keyAddr.
struct Answer {
    uint8_t flags = 0;
    uint16_t acked = 0;
    uint16_t fromPort = 0;
    bool sealed = false;
};
Answer AnswerAt(const UdpPeer &p, uint32_t keyAddr, int timeoutMs = 300) {
    std::vector<uint8_t> d;
    sockaddr_in from{};
    Answer a;
    if (!p.recv(&d, &from, timeoutMs)) return a;
    PeerHdr h = peer_header(d);
    EXPECT_EQ(h.type, 0x12);
    EXPECT_EQ(h.len, 0);
    EXPECT_EQ(d.size(), 14u);
    a.flags = h.flags;
    a.acked = h.ack;
    a.fromPort = ntohs(from.sin_port);
    uint16_t mac = ptPktCmnBuildMAC(d.data(), htonl(keyAddr), !(h.flags & PT_PKT_FLAG_SHORT_MAC));
    a.sealed = memcmp(&mac, &d[12], 2) == 0;
    return a;
}

class CtrlLinkRx : public LinkFixture {
   protected:
    void SetUp() override {
        LinkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Start(StartFlags());
    }
    virtual uint32_t StartFlags() { return 0; }

    // A reliable MPPP command of the main control board.
    std::vector<uint8_t> Command(uint16_t seq, std::vector<uint8_t> app = app_msg(0x40, {1, 2})) {
        return link_datagram({0x21, PT_PKT_FLAG_ACK_REQ, app, seq}, kLinkHcumIp);
    }
    // Sends, passes, and tells whether it was acknowledged and what came up.
    std::pair<bool, std::vector<UpMsg>> Exchange(const std::vector<uint8_t> &d, const UdpPeer *from = nullptr) {
        ToBoard(from ? *from : *hcum, d);
        Answer a = AnswerAt(from ? *from : *hcum, kLinkBoardIp, 100);
        return {a.flags == PT_PKT_FLAG_ACK && a.sealed, Delivered()};
    }
    // A slot of the test's own, as the receive thread would fill it, with
    // bait past the datagram that a reader running beyond it would take.
    static PtRxBuffer Slot(const std::vector<uint8_t> &d, uint32_t src, int socket,
                           const std::vector<uint8_t> &bait = {}) {
        PtRxBuffer s{};
        s.siSocket = socket;
        s.strSrcAddr.sin_family = AF_INET;
        s.strSrcAddr.sin_addr.s_addr = htonl(src);
        s.strSrcAddr.sin_port = htons(kUc);
        s.iSrcAddrLen = sizeof s.strSrcAddr;
        memcpy(s.aucPkt, d.data(), d.size());
        std::copy(bait.begin(), bait.end(), s.aucPkt + d.size());
        s.iPktLen = static_cast<int32_t>(d.size());
        return s;
    }
};

TEST_F(CtrlLinkRx, ReceiptTable) {
    UdpPeer self(kLinkBoardIp, 7001);  // the board's own address, as its multicast comes back
    const auto app = app_msg(0x40, {7, 1, 9});
    const auto callIdOwn = app_msg(31, Elem(1, {kBoardMac, kBoardMac + 6}));
    const auto callIdOther = app_msg(31, Cat(Elem(3, {5}), Elem(1, {kOtherMac, kOtherMac + 6})));
    const auto callIdNone = app_msg(31, Elem(3, {5}));
    enum Corrupt { kNone, kChecksum, kWrongKey, kLonger };
    struct Case {
        const char *what;
        uint8_t type, flags, sndr;
        std::vector<uint8_t> payload;
        uint32_t key;
        const UdpPeer *from;
        bool toGroup;
        Corrupt corrupt;
        uint8_t answer;  // 0 none, or the answer's flags
        uint16_t answerPort;
        int upCode;  // -1: nothing delivered
        uint32_t upSub;
    } cases[] = {
        {"MPPP command, reliable", 0x21, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc, 4, 2},
        {"MPPP command", 0x21, 0x00, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0, 0, 4, 2},
        {"MPPP command to the group, reliable", 0x21, 0x0C, 0x21, app, kLinkHcumIp, hcum.get(), true, kNone, 0x01,
         kMc, 4, 4},
        {"call-id set naming this board", 0x21, 0x0C, 0x21, callIdOwn, kLinkHcumIp, hcum.get(), true, kNone, 0x01,
         kMc, 4, 4},
        {"call-id set naming another board", 0x21, 0x0C, 0x21, callIdOther, kLinkHcumIp, hcum.get(), true, kNone, 0,
         0, -1, 0},
        {"call-id set naming no board", 0x21, 0x08, 0x21, callIdNone, kLinkHcumIp, hcum.get(), true, kNone, 0, 0,
         -1, 0},
        {"call-id set by unicast", 0x21, 0x04, 0x21, callIdOther, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc,
         4, 2},
        {"the board's own multicast event back", 0x22, 0x08, 0x26, app, kLinkBoardIp, &self, true, kNone, 0, 0, -1,
         0},
        {"another board's multicast event", 0x22, 0x08, 0x26, app, kLinkPeerIp, other.get(), true, kNone, 0, 0, -1,
         0},
        {"MPPP event, reliable", 0x22, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc, -1, 0},
        {"MPPP request", 0x23, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc, 6, 2},
        {"MPPP reply to the group", 0x24, 0x08, 0x21, app, kLinkHcumIp, hcum.get(), true, kNone, 0, 0, 7, 4},
        {"MPPP command of another sender", 0x21, 0x04, 0x26, app, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc,
         -1, 0},
        {"MPPP command, short code", 0x21, 0x84, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0x81, kUc, 4, 2},
        {"MPPP command, sender flag bit set", 0x21, 0x04, 0xA1, app, kLinkHcumIp, hcum.get(), false, kNone, 0x01,
         kUc, 4, 2},
        {"PPPP command", 0x31, 0x84, 0x26, app, kKeyClass3Addr, other.get(), false, kNone, 0x81, kUc, 0, 10},
        {"PPPP event", 0x32, 0x84, 0x26, app, kKeyClass3Addr, other.get(), false, kNone, 0x81, kUc, 1, 14},
        {"PPPP request", 0x33, 0x80, 0x26, app, kKeyClass3Addr, other.get(), false, kNone, 0, 0, 2, 22},
        {"PPPP reply", 0x34, 0x80, 0x26, app, kKeyClass3Addr, other.get(), false, kNone, 0, 0, 3, 30},
        {"PPPP command of the main control board", 0x31, 0x84, 0x21, app, kKeyClass3Addr, hcum.get(), false, kNone,
         0x81, kUc, -1, 0},
        {"wrong checksum, reliable", 0x21, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kChecksum, 0x02, kUc,
         -1, 0},
        {"wrong checksum", 0x21, 0x00, 0x21, app, kLinkHcumIp, hcum.get(), false, kChecksum, 0, 0, -1, 0},
        {"wrong code, reliable", 0x21, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kWrongKey, 0x02, kUc, -1, 0},
        {"one byte more than its length", 0x21, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kLonger, 0x02, kUc,
         -1, 0},
        {"echo reply", 0x54, 0x20, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0, 0, 3, 26},
        {"sub-control reply", 0x54, 0x40, 0x21, {2, 1, 0}, kLinkHcumIp, hcum.get(), false, kNone, 0, 0, -1, 0},
        {"general request, reliable", 0x53, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc, -1,
         0},
        {"MPMP command, reliable", 0x41, 0x04, 0x21, app, kKeyClass4Addr, hcum.get(), false, kNone, 0x01, kUc, -1,
         0},
        {"class 6, reliable", 0x61, 0x04, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc, -1, 0},
        {"class 0", 0x01, 0x00, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0, 0, -1, 0},
        {"control command", 0x11, 0x00, 0x21, app, kLinkHcumIp, hcum.get(), false, kNone, 0, 0, -1, 0},
        {"header only, 14 bytes", 0x21, 0x04, 0x21, {}, kLinkHcumIp, hcum.get(), false, kNone, 0x01, kUc, 4, 2},
        {"1020 bytes", 0x21, 0x04, 0x21, std::vector<uint8_t>(1006, 0x5A), kLinkHcumIp, hcum.get(), false, kNone,
         0x01, kUc, 4, 2},
        {"1021 bytes", 0x21, 0x04, 0x21, std::vector<uint8_t>(1007, 0x5A), kLinkHcumIp, hcum.get(), false, kNone, 0,
         0, -1, 0},
    };
    uint16_t seq = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PeerPkt p{c.type, c.flags, c.payload, ++seq};
        p.sndr = c.sndr;
        auto d = link_datagram(p, c.corrupt == kWrongKey ? kLinkPeerIp : c.key);
        if (c.corrupt == kChecksum) d[10] ^= 0x40;
        if (c.corrupt == kLonger) d.push_back(0);
        c.from->send_to(d, c.toGroup ? kGroup : kLinkBoardIp, c.toGroup ? kMc : kUc);
        ptPktRxThreadPass();
        bool shortMac = c.answer & PT_PKT_FLAG_SHORT_MAC;
        Answer a = AnswerAt(*c.from, shortMac ? kKeyShortCtlAddr : kLinkBoardIp, c.answer ? 1000 : 30);
        EXPECT_EQ(a.flags, c.answer);
        if (c.answer) {
            EXPECT_EQ(a.acked, seq);
            EXPECT_EQ(a.fromPort, c.answerPort);
            EXPECT_TRUE(a.sealed);
        }
        auto up = Delivered();
        if (c.upCode < 0) {
            EXPECT_TRUE(up.empty());
            continue;
        }
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0].sender, 5);
        EXPECT_EQ(up[0].code, c.upCode);
        EXPECT_EQ(up[0].sub, c.upSub);
        EXPECT_TRUE(up[0].data1.empty());
        EXPECT_EQ(up[0].data2, c.payload);
    }
    // nor does a datagram shorter than a header get anything
    hcum->send_to(std::vector<uint8_t>(13, 0), kLinkBoardIp, kUc);
    ptPktRxThreadPass();
    EXPECT_EQ(AnswerAt(*hcum, kLinkBoardIp, 30).flags, 0);
}

// An echo request is answered by the transmit thread with the same payload,
// from port 5588.
TEST_F(CtrlLinkRx, EchoRequestIsAnswered) {
    const std::vector<uint8_t> payload = {'p', 'i', 'n', 'g', 0, 1, 2};
    ToBoard(*other, link_datagram({0x53, PT_PKT_FLAG_ECHO_REQ, payload, 77}, kLinkPeerIp));
    EXPECT_EQ(ptPktTxThreadPass(), 0);
    std::vector<uint8_t> d;
    sockaddr_in from{};
    ASSERT_TRUE(other->recv(&d, &from));
    PeerHdr h = peer_header(d);
    EXPECT_EQ(h.type, 0x54);
    EXPECT_EQ(h.flags, PT_PKT_FLAG_ECHO_REP);
    EXPECT_EQ(ntohs(from.sin_port), kUc);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 14, d.end()), payload);
}

// While the main control board's address is known, MPPP packets from
// elsewhere are refused, but for the restarts and the call-id set.
TEST_F(CtrlLinkRx, MainControlBoardSource) {
    const std::vector<uint8_t> bundle = app_msg(28, app_msg(0x40));
    struct Case {
        const char *what;
        uint32_t hcumAddr;
        bool check;
        const UdpPeer *from;
        uint8_t type, sndr;
        std::vector<uint8_t> payload;
        uint8_t version;
        bool acked, delivered;
    } cases[] = {
        {"from the main control board", kLinkHcumIp, true, hcum.get(), 0x21, 0x21, app_msg(0x40), 19, true, true},
        {"from its address, another sender byte", kLinkHcumIp, true, hcum.get(), 0x21, 0x26, app_msg(0x40), 19, true,
         false},
        {"from another address", kLinkHcumIp, true, other.get(), 0x21, 0x21, app_msg(0x40), 20, false, false},
        {"a request from another address", kLinkHcumIp, true, other.get(), 0x23, 0x21, app_msg(0x40), 18, false,
         false},
        {"restart from another address", kLinkHcumIp, true, other.get(), 0x21, 0x21, app_msg(1), 18, true, true},
        {"main-board restart from another address", kLinkHcumIp, true, other.get(), 0x21, 0x21, app_msg(30), 18, true,
         true},
        {"call-id set from another address", kLinkHcumIp, true, other.get(), 0x21, 0x21, app_msg(31), 18, true, true},
        {"bundle from another address", kLinkHcumIp, true, other.get(), 0x21, 0x21, bundle, 18, false, false},
        {"too short for a code", kLinkHcumIp, true, other.get(), 0x21, 0x21, {0, 0, 0, 0, 0, 2}, 18, false, false},
        {"address not known", 0, true, other.get(), 0x21, 0x21, app_msg(0x40), 18, true, true},
        {"check switched off", kLinkHcumIp, false, other.get(), 0x21, 0x21, app_msg(0x40), 18, true, true},
    };
    uint16_t seq = 500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ptKTSProtSetHCUMAddr(c.hcumAddr, 0xFFFFFF00u);
        ptKTSProtSetHCUMSourceCheck(c.check);
        g_ucHCUMProtVersion = 0;
        PeerPkt p{c.type, PT_PKT_FLAG_ACK_REQ, c.payload, ++seq};
        p.sndr = c.sndr;
        p.version = c.version;
        uint32_t src = c.from == hcum.get() ? kLinkHcumIp : kLinkPeerIp;
        ToBoard(*c.from, link_datagram(p, src));
        Answer a = AnswerAt(*c.from, kLinkBoardIp, c.acked ? 1000 : 30);
        EXPECT_EQ(a.flags, c.acked ? PT_PKT_FLAG_ACK : 0);
        EXPECT_EQ(Delivered().size(), c.delivered ? 1u : 0u);
        // the version is learnt only from a command that passed
        EXPECT_EQ(g_ucHCUMProtVersion.load(), c.acked && c.type == 0x21 ? c.version : 0);
    }
    // other classes are not the main control board's: a PPPP command passes
    ptKTSProtSetHCUMAddr(kLinkHcumIp, 0xFFFFFF00u);
    ptKTSProtSetHCUMSourceCheck(1);
    PeerPkt pppp{0x31, 0x80, app_msg(0x40), 600};
    pppp.sndr = 0x26;
    ToBoard(*other, link_datagram(pppp, kKeyClass3Addr));
    EXPECT_EQ(Delivered().size(), 1u);
}

// Every read stays inside the datagram: bait laid past its end would
// change the outcome if anything took it.
TEST_F(CtrlLinkRx, ReadsStayInsideTheDatagram) {
    const std::vector<uint8_t> mac(kBoardMac, kBoardMac + 6);
    auto withLen = [](std::vector<uint8_t> app, uint16_t claimed) {
        app[7] = static_cast<uint8_t>(claimed >> 8);
        app[8] = static_cast<uint8_t>(claimed);
        return app;
    };
    const auto inner = app_msg(0x41, {1});
    struct Case {
        const char *what;
        uint8_t flags;
        std::vector<uint8_t> payload, bait;
        bool acked;
        size_t delivered;
    } cases[] = {
        {"call-id set, elements claim more than there is", 0x0C, withLen(app_msg(31, Elem(3, {5})), 40),
         Elem(1, mac), false, 0},
        {"call-id set, MAC element cut", 0x0C, Cat(withLen(app_msg(31), 8), {1, 6, kBoardMac[0], kBoardMac[1]}),
         {kBoardMac[2], kBoardMac[3], kBoardMac[4], kBoardMac[5]}, false, 0},
        {"call-id set, own MAC inside, length claims more", 0x0C, withLen(app_msg(31, Elem(1, mac)), 200), {}, true,
         1},
        {"multicast without a code byte", 0x0C, {0, 0, 0, 0, 0, 2}, {31, 0, 8}, true, 1},
        {"bundle longer than the payload", 0x04, withLen(app_msg(28, inner), 40), Cat(inner, inner), true, 0},
        {"bundle ending in less than a header", 0x04, Cat(app_msg(28, Cat(inner, {0, 0, 0, 0, 0})), {}), inner, true,
         1},
    };
    uint16_t seq = 700;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = link_datagram({0x21, c.flags, c.payload, ++seq}, kLinkHcumIp);
        int sock = (c.flags & PT_PKT_FLAG_MC) ? g_siPktRxMCSocket : g_siPktRxSocket;
        PtRxBuffer s = Slot(d, kLinkHcumIp, sock, c.bait);
        ptPktRxProcessPkt(&s);
        EXPECT_EQ(AnswerAt(*hcum, kLinkBoardIp, c.acked ? 1000 : 30).flags, c.acked ? PT_PKT_FLAG_ACK : 0);
        EXPECT_EQ(Delivered().size(), c.delivered);
    }
}

// With NAT discovery on, the acknowledgement of a bind request is keyed
// with the address the request was sent to (its destination element).
class CtrlLinkRxNat : public CtrlLinkRx {
   protected:
    uint32_t StartFlags() override { return 1; }
};

std::vector<uint8_t> StunAddr(uint8_t type, uint32_t ip) {
    std::vector<uint8_t> e = {type, 8, 0, 1, 0x15, 0xD4, 0, 0, 0, 0};
    uint32_t net = htonl(ip);
    memcpy(&e[6], &net, 4);
    return e;
}

// A bind reply that no procedure waits for: only the acknowledgement acts.
TEST_F(CtrlLinkRxNat, NatDiscoveryAnswerIsKeyedWithItsDestination) {
    constexpr uint32_t kPublic = 0xC6336407u;  // 198.51.100.7
    const auto req = Cat(Cat({1, 2}, StunAddr(1, kLinkHcumIp)), StunAddr(2, kPublic));
    auto otherLength = req;
    otherLength[13] = 9;  // element 2's length byte
    struct Case {
        const char *what;
        std::vector<uint8_t> payload, bait;
        uint8_t version;
        uint32_t key;      // of the answer
        uint32_t learnt;   // g_ulPtSTUNMsgTLVDstIPAddr afterwards
    } cases[] = {
        {"bind request", req, {}, 18, kPublic, kPublic},
        {"older version", req, {}, 17, kLinkBoardIp, 0},
        {"destination element cut", {req.begin(), req.end() - 3}, {req.end() - 3, req.end()}, 18, kLinkBoardIp, 0},
        {"destination is the board", Cat(Cat({1, 2}, StunAddr(1, kLinkHcumIp)), StunAddr(2, kLinkBoardIp)), {}, 18,
         kLinkBoardIp, kLinkBoardIp},
        {"destination element of another length", otherLength, {}, 18, kLinkBoardIp, 0},
    };
    uint16_t seq = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_ulPtSTUNMsgTLVDstIPAddr = 0;
        PeerPkt p{0x54, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ, c.payload, ++seq};
        p.version = c.version;
        PtRxBuffer s = Slot(link_datagram(p, kLinkHcumIp), kLinkHcumIp, g_siPktRxSocket, c.bait);
        ptPktRxProcessPkt(&s);
        Answer a = AnswerAt(*hcum, c.key);
        EXPECT_EQ(a.flags, PT_PKT_FLAG_ACK);
        EXPECT_TRUE(a.sealed);
        EXPECT_EQ(g_ulPtSTUNMsgTLVDstIPAddr.load(), c.learnt);
    }
}

TEST_F(CtrlLinkRx, WithoutNatDiscoveryTheAnswerIsKeyedWithTheBoard) {
    const auto req = Cat(Cat({1, 1}, StunAddr(1, kLinkHcumIp)), StunAddr(2, 0xC6336407u));
    ToBoard(*hcum, link_datagram({0x53, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ, req, 3}, kLinkHcumIp));
    Answer a = AnswerAt(*hcum, kLinkBoardIp);
    EXPECT_EQ(a.flags, PT_PKT_FLAG_ACK);
    EXPECT_TRUE(a.sealed);
}

// ---- duplicates ----

TEST_F(CtrlLinkRx, DuplicateWindow) {
    auto cmd = Command(1);
    EXPECT_EQ(Exchange(cmd).second.size(), 1u);
    AtMs(2999);
    auto again = Exchange(cmd);
    EXPECT_TRUE(again.first);  // acknowledged again, so the sender stops
    EXPECT_TRUE(again.second.empty());
    // a wall-clock change neither expires nor revives the pair
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    tv.tv_sec += 3600;
    settimeofday(&tv, nullptr);
    AtMs(2999 + 2999);
    EXPECT_TRUE(Exchange(cmd).second.empty());
    AtMs(2999 + 2999 + 3000);  // 3000 ms after its last sighting
    EXPECT_EQ(Exchange(cmd).second.size(), 1u);
    // the same number with another checksum is another packet
    EXPECT_EQ(Exchange(Command(1, app_msg(0x40, {3}))).second.size(), 1u);
    // another source's packet of the same bytes is its own
    EXPECT_EQ(Exchange(link_datagram({0x21, 0x04, app_msg(0x40, {1, 2}), 1}, kLinkPeerIp), other.get()).second.size(),
              1u);
}

// A resend that overtakes its original, with a newer packet in between.
TEST_F(CtrlLinkRx, ReorderedOriginalIsDeliveredOnce) {
    auto p1 = Command(10, app_msg(0x40, {1})), p2 = Command(11, app_msg(0x40, {2}));
    EXPECT_EQ(Exchange(p1).second.size(), 1u);  // the resend
    AtMs(5);
    EXPECT_EQ(Exchange(p2).second.size(), 1u);
    AtMs(10);
    auto late = Exchange(p1);  // the original, late
    EXPECT_TRUE(late.first);
    EXPECT_TRUE(late.second.empty());
}

TEST_F(CtrlLinkRx, AWindowHolds256PairsASource) {
    for (uint16_t s = 1; s <= 257; ++s) {
        ToBoard(*hcum, Command(s));
        ASSERT_EQ(AnswerAt(*hcum, kLinkBoardIp).acked, s);
        ASSERT_EQ(Delivered().size(), 1u) << s;
    }
    EXPECT_TRUE(Exchange(Command(2)).second.empty());   // still there
    EXPECT_EQ(Exchange(Command(1)).second.size(), 1u);  // pushed out by the 257th
}

// ---- the hand-over to "/msg/appmain" ----

class CtrlLinkHandOver : public CtrlLinkRx {
   protected:
    void SetUp() override {
        LinkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Start(0, false);
    }
    // Fills "/msg/appmain" until exactly `left` bytes of room remain.
    static void FillAppMainTo(int left) {
        int snd = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SND, 0);
        std::vector<uint8_t> fill(PT_MSGQ_PARAM_MAX_LEN, 1);
        for (int r; (r = ptMsgQGetFreeBytes(snd) - left) > 0;) {
            ASSERT_GE(r, 5);
            int n = std::min<int>(PT_MSGQ_PARAM_MAX_LEN, r - 4);
            if (r - 4 - n > 0 && r - 4 - n < 5) n -= 5;
            ASSERT_EQ(ptMsgQSendType0Msg(snd, 0, PT_MSGQ_MSG_GEN_EVT, fill.data(), static_cast<unsigned>(n)), 0);
        }
        ASSERT_EQ(ptMsgQGetFreeBytes(snd), left);
    }
    // Takes the filler out again; the link's own deliveries stay counted.
    size_t DeliveredFromLink() {
        size_t n = 0;
        for (const UpMsg &m : Delivered()) n += m.sender == 5;
        return n;
    }
    static std::vector<uint8_t> Bundle(int parts) {
        std::vector<uint8_t> all;
        for (int i = 0; i < parts; ++i) all = Cat(all, Inner(i));
        return app_msg(28, all);
    }
    static std::vector<uint8_t> Inner(int i) {
        return app_msg(static_cast<uint8_t>(0x50 + i), {static_cast<uint8_t>(i)});
    }
};

TEST_F(CtrlLinkHandOver, QueueNotOpenThenOpen) {
    auto cmd = Command(1);
    auto first = Exchange(cmd);
    EXPECT_FALSE(first.first);  // not acknowledged: the sender will resend
    OpenAppMain();
    auto resend = Exchange(cmd);
    EXPECT_TRUE(resend.first);
    ASSERT_EQ(resend.second.size(), 1u);
    EXPECT_EQ(resend.second[0].data2, app_msg(0x40, {1, 2}));
}

TEST_F(CtrlLinkHandOver, QueueFullThenRoom) {
    OpenAppMain();
    auto cmd = Command(1);  // 11 payload bytes: a 27-byte queue message
    FillAppMainTo(26);
    ToBoard(*hcum, cmd);
    EXPECT_EQ(AnswerAt(*hcum, kLinkBoardIp, 30).flags, 0);
    EXPECT_EQ(DeliveredFromLink(), 0u);
    auto resend = Exchange(cmd);
    EXPECT_TRUE(resend.first);
    EXPECT_EQ(resend.second.size(), 1u);
}

TEST_F(CtrlLinkHandOver, BundleGoesWholeOrNotAtAll) {
    OpenAppMain();
    auto cmd = Command(1, Bundle(3));  // three 26-byte queue messages
    FillAppMainTo(77);
    ToBoard(*hcum, cmd);
    EXPECT_EQ(AnswerAt(*hcum, kLinkBoardIp, 30).flags, 0);
    EXPECT_EQ(DeliveredFromLink(), 0u);
    FillAppMainTo(78);
    ToBoard(*hcum, cmd);
    EXPECT_EQ(AnswerAt(*hcum, kLinkBoardIp).flags, PT_PKT_FLAG_ACK);
    EXPECT_EQ(DeliveredFromLink(), 3u);
}

TEST_F(CtrlLinkHandOver, BundleOf20) {
    OpenAppMain();
    auto cmd = Command(1, Bundle(20));
    g_linkSleeps.clear();
    ToBoard(*hcum, cmd);
    EXPECT_EQ(AnswerAt(*hcum, kLinkBoardIp).flags, PT_PKT_FLAG_ACK);
    auto up = Delivered();
    ASSERT_EQ(up.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(up[i].code, PT_MSGQ_MSG_MPPP_CMD);
        EXPECT_EQ(up[i].sub, PT_SUBMSG_RCV_UC);
        EXPECT_EQ(up[i].data2, Inner(i));
    }
    // a pause after the 8th and after the 16th
    EXPECT_EQ(g_linkSleeps, (std::vector<LinkSleep>{{10, 8}, {10, 16}}));
}

}  // namespace
