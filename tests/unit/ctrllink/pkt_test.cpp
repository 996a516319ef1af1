// Packet header, checksum, authentication code and link key.
#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt.h"

namespace {

// ---- helpers ----

// Send information with room for the largest datagram.
struct Snd {
    alignas(PtPktSndInfo) unsigned char raw[sizeof(PtPktSndInfo) + PT_PKT_MAX_LEN] = {};
    PtPktSndInfo *info() { return reinterpret_cast<PtPktSndInfo *>(raw); }
    uint8_t *d() { return info()->aucPkt; }
};

void Be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
uint16_t Stored(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A datagram as a peer builds it: header, payload, checksum.
std::vector<uint8_t> Datagram(uint8_t type, uint8_t flags, const std::vector<uint8_t> &payload, uint16_t seq = 7,
                              uint16_t ack = 0xFFFF) {
    std::vector<uint8_t> d(PT_PKT_HDR_LEN + payload.size());
    d[0] = 18;
    d[1] = 0x21;
    d[2] = type;
    d[3] = flags;
    Be16(&d[4], static_cast<uint16_t>(payload.size()));
    Be16(&d[6], seq);
    Be16(&d[8], ack);
    std::copy(payload.begin(), payload.end(), d.begin() + PT_PKT_HDR_LEN);
    uint16_t cs = ptPktCmnBuildChecksum(d.data());
    memcpy(&d[10], &cs, 2);
    return d;
}
void Seal(std::vector<uint8_t> &d, uint32_t addrNet) {
    uint16_t mac = ptPktCmnBuildMAC(d.data(), addrNet, !(d[3] & PT_PKT_FLAG_SHORT_MAC));
    memcpy(&d[12], &mac, 2);
}
uint32_t Ip(const char *s) { return inet_addr(s); }

PtRxBuffer Slot(const std::vector<uint8_t> &d, const char *src) {
    PtRxBuffer b{};
    b.siSocket = 3;
    b.strSrcAddr.sin_family = AF_INET;
    b.strSrcAddr.sin_addr.s_addr = Ip(src);
    b.strSrcAddr.sin_port = htons(5588);
    b.iSrcAddrLen = sizeof b.strSrcAddr;
    memcpy(b.aucPkt, d.data(), d.size());
    b.iPktLen = static_cast<int32_t>(d.size());
    return b;
}

std::vector<uint8_t> Random(std::mt19937 &rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// RFC 1071, written from the RFC: 16-bit big-endian words, an odd last
// byte padded as the high half of a word.
uint16_t Rfc1071(const std::vector<uint8_t> &v) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < v.size(); i += 2) sum += static_cast<uint32_t>(v[i] << 8 | v[i + 1]);
    if (i < v.size()) sum += static_cast<uint32_t>(v[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

const char kKeyA[] =
    "# test key A\n"
    "MA=0x1357\nMB=0x2468\nMC=0x7BDE\nMD=0xEDB7\n"
    "ADDR_SHORT_CTL=198.51.100.1\nADDR_CLASS3=198.51.100.3\nADDR_CLASS4=198.51.100.4\n";
const char kKeyB[] =
    "MA = 04097\n  MB=0x0303\nMC=0x3F3F\nMD=0x7E7E\r\n"
    "ADDR_SHORT_CTL=192.0.2.11\nADDR_CLASS3=192.0.2.13\n\nADDR_CLASS4=192.0.2.14\n";

class CtrlLinkPkt : public ::testing::Test {
   protected:
    void SetUp() override {
        mkdir("/tmp", 0700);  // the board root's, for captured output
        mkdir("/home", 0755);
        g_ulPtLocalIPAddr = ntohl(Ip("10.10.10.20"));
        g_blPtSTUNEnabled = 0;
        g_ulPtMappedSigIPAddr = 0;
        g_ulPtSTUNMsgTLVDstIPAddr = 0;
        g_ucHCUMProtVersion = 0;
        // the default link key, whatever an earlier case loaded
        unlink(PT_LINK_KEY_FILE);
        testing::internal::CaptureStdout();
        ptPktCmnLoadLinkKey(nullptr);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { ptPktCmnTerminate(); }

    static void WriteKey(const char *text, mode_t mode = 0600, const char *path = PT_LINK_KEY_FILE) {
        unlink(path);
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
        fchmod(fd, mode);
        close(fd);
    }
    static int Load(const char *text, std::string *out = nullptr, mode_t mode = 0600) {
        WriteKey(text, mode);
        testing::internal::CaptureStdout();
        int rc = ptPktCmnLoadLinkKey(nullptr);
        std::string o = testing::internal::GetCapturedStdout();
        if (out) *out = o;
        return rc;
    }
};

// ---- checksum ----

TEST_F(CtrlLinkPkt, ChecksumVectors) {
    Snd s;
    const uint8_t ack[] = {0x12, 0x26, 0x12, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xDD};
    memcpy(s.d(), ack, sizeof ack);
    ASSERT_EQ(ptPktTxSetChecksum(s.info()), 0);
    EXPECT_EQ(s.d()[10], 0xDB);
    EXPECT_EQ(s.d()[11], 0xD0);

    const uint8_t odd[] = {0x12, 0x26, 0x22, 0x04, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
    memcpy(s.d(), odd, sizeof odd);
    ASSERT_EQ(ptPktTxSetChecksum(s.info()), 0);
    EXPECT_EQ(s.d()[10], 0x20);
    EXPECT_EQ(s.d()[11], 0x4A);
    EXPECT_EQ(ptPktCmnBuildChecksum(nullptr), 0);
}

// For even lengths the link checksum is RFC 1071 over the datagram with
// bytes 10-13 zeroed; for odd ones the last byte counts as a low half.
TEST_F(CtrlLinkPkt, ChecksumAgreesWithRfc1071) {
    std::mt19937 rng(1071);
    for (int round = 0; round < 2000; ++round) {
        size_t plen = round < 1010 ? round % 1007 : rng() % 1007;
        std::vector<uint8_t> d = Random(rng, PT_PKT_HDR_LEN + plen);
        Be16(&d[4], static_cast<uint16_t>(plen));
        uint16_t link = ntohs(ptPktCmnBuildChecksum(d.data()));
        std::vector<uint8_t> z = d;
        std::fill(z.begin() + 10, z.begin() + 14, 0);
        if (z.size() % 2) z.insert(z.end() - 1, 0);
        ASSERT_EQ(link, Rfc1071(z)) << "payload " << plen;
        // bytes 10-13 do not count, every other covered byte does
        std::vector<uint8_t> e = d;
        e[10 + rng() % 4] ^= static_cast<uint8_t>(1 + rng() % 255);
        ASSERT_EQ(ntohs(ptPktCmnBuildChecksum(e.data())), link);
        e = d;
        size_t i;
        do i = rng() % d.size();
        while ((i >= 4 && i < 6) || (i >= 10 && i < 14));  // keep the length
        e[i] ^= static_cast<uint8_t>(1 + rng() % 255);
        ASSERT_NE(ntohs(ptPktCmnBuildChecksum(e.data())), link) << "byte " << i;
    }
}

// ---- sequence numbers and header ----

TEST_F(CtrlLinkPkt, SequenceNumbersSkip0xFFFF) {
    while (ptPktTxGetCurMsgSeqNo() != 0) ptPktTxGetNextSeqNoInc();
    EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 1);
    EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 2);
    for (int i = 3; i < 0xFFFE; ++i) ptPktTxGetNextSeqNoInc();
    EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 0xFFFE);
    EXPECT_EQ(ptPktTxGetCurMsgSeqNo(), 0xFFFE);
    EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 0);
    EXPECT_EQ(ptPktTxGetNextSeqNoInc(), 1);
}

std::vector<uint8_t> Type3(uint8_t sender, uint8_t code, uint32_t sub, const std::vector<uint8_t> &d1,
                           const std::vector<uint8_t> &d2) {
    std::vector<uint8_t> m(PT_MSGQ_MSG_MAX_LEN);
    EXPECT_EQ(ptMsgQWriteHeaderAll(m.data(), sender, code, 12 + d1.size() + d2.size()), 0);
    EXPECT_NE(ptMsgQWriteParamType3(m.data(), sub, d1.data(), d1.size(), d2.data(), d2.size()), 0);
    return m;
}

TEST_F(CtrlLinkPkt, HeaderTypeTable) {
    using M = std::vector<uint8_t>;
    struct Row {
        uint8_t code, sender;
        uint32_t sub;
        uint8_t type;
    } rows[] = {
        {PT_MSGQ_MSG_MPPP_EVT, 0, 1, 0x22}, {PT_MSGQ_MSG_MPPP_EVT, 6, 3, 0x22}, {PT_MSGQ_MSG_MPPP_EVT, 0, 2, 0},
        {PT_MSGQ_MSG_MPPP_REQ, 3, 1, 0x23}, {PT_MSGQ_MSG_MPPP_REP, 0, 3, 0x24}, {PT_MSGQ_MSG_MPPP_CMD, 0, 1, 0},
        {PT_MSGQ_MSG_MPPP_CMD, 4, 3, 0},    {PT_MSGQ_MSG_MPPP_EVT, 7, 1, 0},
        {PT_MSGQ_MSG_GEN_CMD, 4, 1, 0x11},  {PT_MSGQ_MSG_GEN_EVT, 5, 3, 0x12}, {PT_MSGQ_MSG_GEN_REQ, 4, 3, 0x13},
        {PT_MSGQ_MSG_GEN_REP, 5, 1, 0x14},  {PT_MSGQ_MSG_GEN_CMD, 0, 1, 0},    {PT_MSGQ_MSG_GEN_CMD, 6, 3, 0},
        {PT_MSGQ_MSG_GEN_CMD, 2, 10, 0x31}, {PT_MSGQ_MSG_GEN_CMD, 0, 12, 0x31}, {PT_MSGQ_MSG_GEN_CMD, 0, 11, 0},
        {PT_MSGQ_MSG_GEN_EVT, 5, 14, 0x12}, {PT_MSGQ_MSG_GEN_EVT, 1, 17, 0x12}, {PT_MSGQ_MSG_GEN_EVT, 0, 19, 0x32},
        {PT_MSGQ_MSG_GEN_EVT, 3, 21, 0x32}, {PT_MSGQ_MSG_GEN_EVT, 0, 20, 0},
        {PT_MSGQ_MSG_GEN_REQ, 0, 23, 0x53}, {PT_MSGQ_MSG_GEN_REQ, 0, 24, 0x53}, {PT_MSGQ_MSG_GEN_REQ, 5, 23, 0},
        {PT_MSGQ_MSG_GEN_REQ, 5, 25, 0x53}, {PT_MSGQ_MSG_GEN_REQ, 0, 26, 0x53}, {PT_MSGQ_MSG_GEN_REQ, 4, 26, 0},
        {PT_MSGQ_MSG_GEN_REQ, 6, 27, 0x33}, {PT_MSGQ_MSG_GEN_REQ, 1, 29, 0x33},
        {PT_MSGQ_MSG_GEN_REP, 0, 33, 0x54}, {PT_MSGQ_MSG_GEN_REP, 5, 34, 0x54}, {PT_MSGQ_MSG_GEN_REP, 1, 33, 0},
        {PT_MSGQ_MSG_GEN_REP, 5, 31, 0x54}, {PT_MSGQ_MSG_GEN_REP, 5, 32, 0x54}, {PT_MSGQ_MSG_GEN_REP, 0, 31, 0},
        {PT_MSGQ_MSG_GEN_REP, 2, 35, 0x34}, {PT_MSGQ_MSG_GEN_REP, 0, 37, 0x34}, {PT_MSGQ_MSG_GEN_REP, 0, 36, 0},
    };
    for (const Row &r : rows) {
        M m = Type3(r.sender <= 6 ? r.sender : 0, r.code, r.sub, {}, {});
        m[0] = r.sender;
        EXPECT_EQ(ptPktTxGetHeaderMsgType(m.data()), r.type)
            << "code " << int(r.code) << " sender " << int(r.sender) << " sub " << r.sub;
    }
    for (uint8_t s = 0; s <= 7; ++s) {
        M m = Type3(0, PT_MSGQ_MSG_MPPP_EVT, 1, {}, {});
        m[0] = s;
        EXPECT_EQ(ptPktTxGetHeaderSndrType(m.data(), 0), (s == 0 || s >= 4) && s <= 6 ? 0x26 : 0x00) << int(s);
    }
}

// What the transmit thread makes of each message it takes; the type always
// agrees with the general header-type table.
TEST_F(CtrlLinkPkt, TransmitTable) {
    enum { DROP = -1, STOP = 0, SEND = 1 };
    struct Row {
        uint8_t code, sender;
        uint32_t sub;
        int verdict;
        uint8_t type, flags;
    } rows[] = {
        {PT_MSGQ_MSG_MPPP_EVT, 0, 1, SEND, 0x22, 0x04}, {PT_MSGQ_MSG_MPPP_EVT, 3, 3, SEND, 0x22, 0x08},
        {PT_MSGQ_MSG_MPPP_REQ, 1, 1, SEND, 0x23, 0x00}, {PT_MSGQ_MSG_MPPP_REQ, 0, 3, SEND, 0x23, 0x08},
        {PT_MSGQ_MSG_MPPP_REP, 2, 1, SEND, 0x24, 0x00}, {PT_MSGQ_MSG_MPPP_REP, 0, 3, SEND, 0x24, 0x08},
        {PT_MSGQ_MSG_GEN_CMD, 0, 10, SEND, 0x31, 0x04}, {PT_MSGQ_MSG_GEN_CMD, 3, 12, SEND, 0x31, 0x04},
        {PT_MSGQ_MSG_GEN_EVT, 1, 19, SEND, 0x32, 0x04}, {PT_MSGQ_MSG_GEN_EVT, 0, 21, SEND, 0x32, 0x04},
        {PT_MSGQ_MSG_GEN_REQ, 2, 27, SEND, 0x33, 0x00}, {PT_MSGQ_MSG_GEN_REQ, 0, 29, SEND, 0x33, 0x00},
        {PT_MSGQ_MSG_GEN_REP, 3, 35, SEND, 0x34, 0x00}, {PT_MSGQ_MSG_GEN_REP, 0, 37, SEND, 0x34, 0x00},
        {PT_MSGQ_MSG_GEN_REQ, 0, 23, SEND, 0x53, 0x10}, {PT_MSGQ_MSG_GEN_REQ, 0, 24, SEND, 0x53, 0x44},
        {PT_MSGQ_MSG_GEN_REQ, 0, 25, SEND, 0x53, 0x44}, {PT_MSGQ_MSG_GEN_REQ, 0, 26, SEND, 0x53, 0x48},
        {PT_MSGQ_MSG_GEN_REP, 0, 33, SEND, 0x54, 0x44}, {PT_MSGQ_MSG_GEN_REP, 0, 34, SEND, 0x54, 0x48},
        {PT_MSGQ_MSG_GEN_EVT, 5, 14, SEND, 0x12, 0x01}, {PT_MSGQ_MSG_GEN_EVT, 5, 16, SEND, 0x12, 0x01},
        {PT_MSGQ_MSG_GEN_EVT, 5, 15, SEND, 0x12, 0x02}, {PT_MSGQ_MSG_GEN_EVT, 5, 17, SEND, 0x12, 0x02},
        {PT_MSGQ_MSG_GEN_REP, 5, 31, SEND, 0x54, 0x20}, {PT_MSGQ_MSG_GEN_REP, 5, 33, SEND, 0x54, 0x44},
        {PT_MSGQ_MSG_GEN_REP, 5, 34, SEND, 0x54, 0x48}, {PT_MSGQ_MSG_GEN_CMD, 4, 0, STOP, 0, 0},
        // typed by the header table, yet not taken from the queue
        {PT_MSGQ_MSG_MPPP_EVT, 4, 1, DROP, 0, 0}, {PT_MSGQ_MSG_MPPP_REQ, 6, 3, DROP, 0, 0},
        {PT_MSGQ_MSG_GEN_EVT, 0, 14, DROP, 0, 0}, {PT_MSGQ_MSG_GEN_EVT, 5, 19, DROP, 0, 0},
        {PT_MSGQ_MSG_GEN_REQ, 1, 23, DROP, 0, 0}, {PT_MSGQ_MSG_GEN_REQ, 5, 25, DROP, 0, 0},
        {PT_MSGQ_MSG_GEN_REP, 2, 33, DROP, 0, 0}, {PT_MSGQ_MSG_GEN_REP, 5, 32, DROP, 0, 0},
        {PT_MSGQ_MSG_GEN_REP, 0, 31, DROP, 0, 0}, {PT_MSGQ_MSG_GEN_CMD, 4, 1, DROP, 0, 0},
        {PT_MSGQ_MSG_GEN_CMD, 5, 0, DROP, 0, 0},  {PT_MSGQ_MSG_MPPP_CMD, 0, 1, DROP, 0, 0},
        {PT_MSGQ_MSG_MPPP_EVT, 0, 2, DROP, 0, 0},
    };
    for (const Row &r : rows) {
        auto m = Type3(r.sender, r.code, r.sub, {}, {});
        uint8_t type = 0xEE, flags = 0xEE;
        int v = ptPktTxGetTxHeaderInfo(m.data(), &type, &flags);
        EXPECT_EQ(v, r.verdict) << "code " << int(r.code) << " sender " << int(r.sender) << " sub " << r.sub;
        if (v != SEND) continue;
        EXPECT_EQ(type, r.type) << "sub " << r.sub;
        EXPECT_EQ(flags, r.flags) << "sub " << r.sub;
        EXPECT_EQ(ptPktTxGetHeaderMsgType(m.data()), type) << "sub " << r.sub;
    }
    uint8_t shortMsg[PT_MSGQ_MSG_MAX_LEN] = {0, PT_MSGQ_MSG_MPPP_EVT, 0, 2};  // no room for a sub-message
    EXPECT_EQ(ptPktTxGetTxHeaderInfo(shortMsg, nullptr, nullptr), -1);
    EXPECT_EQ(ptPktTxGetTxHeaderInfo(nullptr, nullptr, nullptr), -1);
}

TEST_F(CtrlLinkPkt, SettingTheHeader) {
    Snd s;
    memset(s.d(), 0x77, 20);
    while (ptPktTxGetCurMsgSeqNo() != 0) ptPktTxGetNextSeqNoInc();  // numbers from 1 on
    auto ev = Type3(0, PT_MSGQ_MSG_MPPP_EVT, 1, {2, 4, 1, 2, 3, 4}, {0xA, 0xB, 0xC});
    ASSERT_EQ(ptPktTxSetPktHeader(s.info(), ev.data(), PT_PKT_FLAG_ACK_REQ, PT_PKT_ACK_SEQ_NONE), 0);
    const uint8_t want[] = {18, 0x26, 0x22, 0x04, 0, 3, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(s.d(), want, sizeof want), 0);

    // an acknowledgement carries no payload: its two bytes are the number
    auto ack = Type3(5, PT_MSGQ_MSG_GEN_EVT, 14, {}, {0x34, 0x12});
    uint16_t plen = 99;
    EXPECT_EQ(ptPktTxAdjustAckNakMsgLen(ack.data(), &plen), 1);
    EXPECT_EQ(plen, 0);
    ASSERT_EQ(ptPktTxSetPktHeader(s.info(), ack.data(), PT_PKT_FLAG_ACK, 0x1234), 0);
    const uint8_t wantAck[] = {18, 0x26, 0x12, 0x01, 0, 0, 0, 2, 0x12, 0x34};
    EXPECT_EQ(memcmp(s.d(), wantAck, sizeof wantAck), 0);
    auto ev3 = Type3(5, PT_MSGQ_MSG_GEN_EVT, 14, {}, {1, 2, 3});
    EXPECT_EQ(ptPktTxAdjustAckNakMsgLen(ev3.data(), &plen), 0);

    // refused headers still take a number
    auto cmd = Type3(0, PT_MSGQ_MSG_MPPP_CMD, 1, {}, {1});
    EXPECT_EQ(ptPktTxSetPktHeader(s.info(), cmd.data(), 0, PT_PKT_ACK_SEQ_NONE), -1);
    EXPECT_EQ(ptPktTxGetCurMsgSeqNo(), 3);

    // a payload that would not fit a datagram is refused before any copy
    std::vector<uint8_t> big(1007, 0x11);
    auto over = Type3(0, PT_MSGQ_MSG_MPPP_EVT, 1, {}, big);
    EXPECT_EQ(ptPktTxSetPktHeader(s.info(), over.data(), 0, PT_PKT_ACK_SEQ_NONE), -1);
    big.pop_back();
    auto fits = Type3(0, PT_MSGQ_MSG_MPPP_EVT, 1, {}, big);
    EXPECT_EQ(ptPktTxSetPktHeader(s.info(), fits.data(), 0, PT_PKT_ACK_SEQ_NONE), 0);
    EXPECT_EQ(Stored(s.d() + 4), 1006);
    uint8_t junk[PT_MSGQ_MSG_MAX_LEN] = {0, 5, 0, 2};  // no Type3 layout
    EXPECT_EQ(ptPktTxSetPktHeader(s.info(), junk, 0, PT_PKT_ACK_SEQ_NONE), -1);
}

TEST_F(CtrlLinkPkt, ShortMacRuleOnSending) {
    const uint8_t app[] = {0, 0, 0, 0, 0, 2, 31};
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x33, app, sizeof app), PT_PKT_FLAG_SHORT_MAC);
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x31, nullptr, 0), PT_PKT_FLAG_SHORT_MAC);
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x22, app, sizeof app), 0);  // peer version not learnt
    g_ucHCUMProtVersion = 17;
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x22, app, sizeof app), 0);
    g_ucHCUMProtVersion = 18;
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x22, app, sizeof app), PT_PKT_FLAG_SHORT_MAC);
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x22, app, 5), 0);
    const uint8_t other[] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x22, other, sizeof other), 0);
    EXPECT_EQ(ptPktTxGetShortMACFlag(0x53, app, sizeof app), 0);
}

// ---- authentication code ----

TEST_F(CtrlLinkPkt, MulResiduesAreCongruent) {
    std::mt19937 rng(8731);
    for (int i = 0; i < 200000; ++i) {
        uint16_t a = static_cast<uint16_t>(rng()), b = static_cast<uint16_t>(rng());
        uint64_t p = uint64_t{a} * b;
        ASSERT_EQ(ptPktCmnMul1(a, b) % 65535, p % 65535) << a << "*" << b;
        ASSERT_EQ(ptPktCmnMul2(a, b) % 65534, p % 65534) << a << "*" << b;
    }
    struct {
        uint16_t a, b, mul1, mul2;
    } corners[] = {
        {0, 0, 0, 0},
        {1, 65535, 65535, 65535},  // residues, not the least ones
        {65535, 65535, 65535, 65535},
        {65534, 65534, 1, 65534},
        {0x8000, 2, 1, 2},
        {256, 256, 1, 2},
        {65535, 2, 65535, 2},
        {0xC000, 0xC000, 0x9000, 8194},
        {1, 1, 1, 1},
    };
    for (auto &c : corners) {
        EXPECT_EQ(ptPktCmnMul1(c.a, c.b), c.mul1) << c.a << "*" << c.b;
        EXPECT_EQ(ptPktCmnMul2(c.a, c.b), c.mul2) << c.a << "*" << c.b;
        EXPECT_EQ(ptPktCmnMul1(c.b, c.a), c.mul1);
    }
    // without the carry correction of the upper half
    EXPECT_EQ(ptPktCmnMul2A(0xC000, 0xC000), 0x2000);
}

TEST_F(CtrlLinkPkt, BytReplacesZeroAndFullBytes) {
    uint16_t u, l, pat;
    ptPktCmnByt(0x00FF, 0x1200, &u, &l, &pat);
    EXPECT_EQ(u, 0x01FC);
    EXPECT_EQ(l, 0x120D);
    EXPECT_EQ(pat, 13);
    ptPktCmnByt(0x1234, 0x5678, &u, &l, &pat);
    EXPECT_EQ(u, 0x1234);
    EXPECT_EQ(l, 0x5678);
    EXPECT_EQ(pat, 0);
}

TEST_F(CtrlLinkPkt, MacCoverage) {
    std::vector<uint8_t> pay(40);
    for (size_t i = 0; i < pay.size(); ++i) pay[i] = static_cast<uint8_t>(i + 1);
    auto a = Datagram(0x22, 0, pay);
    auto b = a;
    b[PT_PKT_HDR_LEN + 9] ^= 0x40;  // payload byte 9 and on: outside the short code
    b[PT_PKT_HDR_LEN + 39] ^= 0x01;
    memcpy(&b[10], &a[10], 2);  // equal checksum fields
    uint32_t addr = Ip("10.10.10.1");
    EXPECT_EQ(ptPktCmnBuildMAC(a.data(), addr, 0), ptPktCmnBuildMAC(b.data(), addr, 0));
    EXPECT_NE(ptPktCmnBuildMAC(a.data(), addr, 1), ptPktCmnBuildMAC(b.data(), addr, 1));
    auto c = a;
    c[PT_PKT_HDR_LEN + 8] ^= 0x01;  // the 9th payload byte is covered
    memcpy(&c[10], &a[10], 2);
    EXPECT_NE(ptPktCmnBuildMAC(a.data(), addr, 0), ptPktCmnBuildMAC(c.data(), addr, 0));
    // the checksum and the sender address key it; the MAC field does not count
    auto e = a;
    e[11] ^= 0x01;
    EXPECT_NE(ptPktCmnBuildMAC(a.data(), addr, 1), ptPktCmnBuildMAC(e.data(), addr, 1));
    EXPECT_NE(ptPktCmnBuildMAC(a.data(), addr, 1), ptPktCmnBuildMAC(a.data(), Ip("10.10.10.2"), 1));
    e = a;
    e[12] = 0x55;
    e[13] = 0xAA;
    EXPECT_EQ(ptPktCmnBuildMAC(a.data(), addr, 1), ptPktCmnBuildMAC(e.data(), addr, 1));
    // J and K read usMsgLen as the header carries it, not capped at 9
    auto s1 = Datagram(0x22, PT_PKT_FLAG_SHORT_MAC, std::vector<uint8_t>(pay.begin(), pay.begin() + 12));
    uint16_t J, K;
    ptPktCmnBuildJK(s1.data(), addr, &J, &K);
    uint16_t cs = Stored(&s1[10]);
    EXPECT_EQ(J, static_cast<uint16_t>((18 | 0x22 | (10 ^ 1) << 8) ^ cs ^ (12 & 7)));
    EXPECT_EQ(K, static_cast<uint16_t>((0x21 | 0x80 | (10 ^ 10) << 8) ^ cs ^ (12 & 0xFFFF)));
}

// ---- a second reading of the authentication code ----
// Written from the algorithm's description alone, step by step, sharing
// nothing with the code under test: the expected codes come from here.
namespace second_reading {

struct Masks {
    uint16_t a, b, c, d;
};
const Masks kDefault = {0x0801, 0x4021, 0x7FDF, 0xFBFF};
const Masks kA = {0x1357, 0x2468, 0x7BDE, 0xEDB7};  // kKeyA's
const Masks kB = {4097, 0x0303, 0x3F3F, 0x7E7E};    // kKeyB's

// MUL1: U + L, and 1 more when that passes 65535 (all modulo 65536).
uint16_t Mul1(uint16_t a, uint16_t b) {
    uint64_t p = static_cast<uint64_t>(a) * b;
    uint64_t u = p / 65536, l = p % 65536;
    uint64_t c = u + l > 65535 ? 1 : 0;
    return static_cast<uint16_t>((u + l + c) % 65536);
}

// MUL2: U2 = 2U, 2 more when U's top bit is set; U2 + L, and 2 more when
// that passes 65535.
uint16_t Mul2(uint16_t a, uint16_t b) {
    uint64_t p = static_cast<uint64_t>(a) * b;
    uint64_t u = p / 65536, l = p % 65536;
    uint64_t u2 = (2 * u + (u >= 32768 ? 2 : 0)) % 65536;
    uint64_t c = u2 + l > 65535 ? 1 : 0;
    return static_cast<uint16_t>((u2 + l + 2 * c) % 65536);
}

struct Pair {
    uint16_t u, l, pat;
};
// BYT: a byte 0 becomes P, a byte 255 becomes 255 - P.
Pair Byt(uint16_t x, uint16_t y) {
    unsigned b[4] = {x / 256u, x % 256u, y / 256u, y % 256u};
    unsigned p = 0;
    for (unsigned &bi : b) {
        p = 2 * p;
        if (bi == 0) {
            p = p + 1;
            bi = p;
        } else if (bi == 255) {
            p = p + 1;
            bi = 255 - p;
        }
    }
    return {static_cast<uint16_t>(b[0] * 256 + b[1]), static_cast<uint16_t>(b[2] * 256 + b[3]),
            static_cast<uint16_t>(p)};
}

// The code of datagram d keyed with addr (dotted octets) and the masks;
// host order.
uint16_t Mac(const std::vector<uint8_t> &d, const uint8_t addr[4], bool full, const Masks &m) {
    auto word = [&](size_t i) { return static_cast<uint16_t>(d[2 * i] * 256 + d[2 * i + 1]); };
    const uint16_t len = word(2), seq = word(3), ack = word(4), cs = word(5);
    const size_t covered = (full ? len : std::min<uint16_t>(len, 9)) + 14u;
    const uint16_t J = static_cast<uint16_t>((d[0] | d[2] | (addr[0] ^ addr[3]) << 8) ^ cs ^ (len & seq));
    const uint16_t K = static_cast<uint16_t>((d[1] | d[3] | (addr[1] ^ addr[2]) << 8) ^ cs ^ (len & ack));

    const Pair jk = Byt(J, K);
    const uint16_t J1 = jk.u, K1 = jk.l;
    const uint16_t Q = static_cast<uint16_t>((jk.pat + 1) * (jk.pat + 1));
    const uint16_t J12 = Mul1(J1, J1), J22 = Mul2(J1, J1);
    const uint16_t J14 = Mul1(J12, J12), J24 = Mul2(J22, J22);
    const uint16_t J16 = Mul1(J12, J14), J26 = Mul2(J22, J24);
    const uint16_t J18 = Mul1(J12, J16), J28 = Mul2(J22, J26);
    const uint16_t K12 = Mul1(K1, K1), K22 = Mul2(K1, K1);
    const uint16_t K14 = Mul1(K12, K12), K24 = Mul2(K22, K22);
    const uint16_t K15 = Mul1(K1, K14), K25 = Mul2(K1, K24);
    const uint16_t K17 = Mul1(K12, K15), K27 = Mul2(K22, K25);
    const uint16_t K19 = Mul1(K12, K17), K29 = Mul2(K22, K27);
    const Pair h45 = Byt(J14 ^ J24, Mul2(K15 ^ K25, Q));
    const Pair h67 = Byt(J16 ^ J26, K17 ^ K27);
    const Pair h89 = Byt(J18 ^ J28, K19 ^ K29);
    uint16_t X = h45.u, Y = h45.l, V = h67.u;
    const uint16_t W = h67.l, S = h89.u, T = h89.l;

    auto step = [&](uint16_t M) {
        V = static_cast<uint16_t>(V * 2 % 65536 + V / 32768);  // rotated left by one bit
        const uint16_t E = V ^ W;
        X ^= M;
        Y ^= M;
        const uint16_t F = static_cast<uint16_t>(((E + Y) % 65536 | m.a) & m.c);
        const uint16_t G = static_cast<uint16_t>(((E + X) % 65536 | m.b) & m.d);
        X = Mul1(X, F);
        Y = Mul2(Y, G);
    };
    if (covered % 2) step(d[covered - 1]);
    for (size_t i = covered / 2 - 1; i >= 7; --i) step(word(i));
    for (int i = 5; i >= 0; --i) step(word(static_cast<size_t>(i)));
    step(S);
    step(T);
    return X ^ Y;
}

}  // namespace second_reading

// Fixed codes of the default key, from the second reading and, apart from
// it, from a throw-away calculation of the same steps: the acknowledgement
// and odd-length datagrams of the checksum vectors, and a 20-byte event
// under both codes.
TEST_F(CtrlLinkPkt, GoldenCodesOfTheDefaultKey) {
    ASSERT_EQ(ptPktCmnLinkKeyIsDefault(), 1);
    std::vector<uint8_t> event = {0x12, 0x26, 0x22, 0x04, 0x00, 0x14, 0x00, 0x07, 0xFF, 0xFF, 0x67, 0x4C, 0, 0};
    for (uint8_t b = 1; b <= 20; ++b) event.push_back(b);
    struct Golden {
        const char *what;
        std::vector<uint8_t> d;
        uint8_t addr[4];
        bool full;
        uint16_t mac;
    } golden[] = {
        {"acknowledgement", {0x12, 0x26, 0x12, 0x01, 0, 0, 0, 5, 0, 3, 0xDB, 0xD0, 0, 0}, {10, 10, 10, 1}, true, 0x77E8},
        {"odd length", {0x12, 0x26, 0x22, 0x04, 0, 3, 0, 1, 0, 0, 0x20, 0x4A, 0, 0, 0xAA, 0xBB, 0xCC},
         {10, 10, 10, 20}, true, 0xBE8C},
        {"event, short code", event, {192, 0, 2, 1}, false, 0x8680},
        {"event, full code", event, {192, 0, 2, 1}, true, 0xC0F1},
    };
    for (const Golden &g : golden) {
        uint32_t addr;
        memcpy(&addr, g.addr, 4);
        EXPECT_EQ(ntohs(ptPktCmnBuildChecksum(g.d.data())), Stored(&g.d[10])) << g.what;
        EXPECT_EQ(second_reading::Mac(g.d, g.addr, g.full, second_reading::kDefault), g.mac) << g.what;
        EXPECT_EQ(ntohs(ptPktCmnBuildMAC(g.d.data(), addr, g.full)), g.mac) << g.what;
    }
}

// The code agrees with the second reading over random headers, payloads
// and addresses, under both codes and both key sets.
TEST_F(CtrlLinkPkt, MacAgreesWithTheSecondReading) {
    std::mt19937 rng(5103);
    const struct {
        const char *text;
        second_reading::Masks masks;
    } keys[] = {{kKeyA, second_reading::kA}, {kKeyB, second_reading::kB}};
    for (const auto &key : keys) {
        ASSERT_EQ(Load(key.text), 0);
        for (int round = 0; round < 3000; ++round) {
            size_t plen = round % 3 ? rng() % 24 : rng() % 1007;  // mostly around the short code's 9
            std::vector<uint8_t> d = Random(rng, PT_PKT_HDR_LEN + plen);
            Be16(&d[4], static_cast<uint16_t>(plen));
            if (round % 5 == 0) std::fill(d.begin(), d.begin() + 4, round % 10 ? 0x00 : 0xFF);  // BYT's cases
            uint8_t a[4];
            for (auto &o : a) o = static_cast<uint8_t>(rng());
            uint32_t addr;
            memcpy(&addr, a, 4);
            for (bool full : {true, false})
                ASSERT_EQ(ntohs(ptPktCmnBuildMAC(d.data(), addr, full)), second_reading::Mac(d, a, full, key.masks))
                    << "payload " << plen << (full ? ", full" : ", short") << ", round " << round;
        }
    }
}

// ---- link key ----

TEST_F(CtrlLinkPkt, DefaultKeyWarnsWithoutValues) {
    unlink(PT_LINK_KEY_FILE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ptPktCmnInitialize(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ctrllink: warning: no link key file /home/ctrllink.key, the default link key is in use\n");
    EXPECT_EQ(ptPktCmnLinkKeyIsDefault(), 1);
    std::string out2;
    ASSERT_EQ(Load(kKeyA, &out2), 0);
    EXPECT_EQ(out2, "");
    EXPECT_EQ(ptPktCmnLinkKeyIsDefault(), 0);
}

TEST_F(CtrlLinkPkt, TwoKeySetsGiveDifferentCodes) {
    std::vector<uint8_t> pay(30, 0x5C);
    struct {
        uint8_t type, flags;
    } kinds[] = {{0x22, 0}, {0x22, PT_PKT_FLAG_SHORT_MAC}, {0x12, PT_PKT_FLAG_ACK | PT_PKT_FLAG_SHORT_MAC},
                 {0x31, PT_PKT_FLAG_SHORT_MAC}, {0x54, PT_PKT_FLAG_ECHO_REP}};
    for (auto k : kinds) {
        auto d = Datagram(k.type, k.flags, k.type == 0x12 ? std::vector<uint8_t>{} : pay);
        ASSERT_EQ(Load(kKeyA), 0);
        auto rxA = Slot(d, "10.10.10.1");
        Snd s;
        memcpy(s.d(), d.data(), d.size());
        g_ulPtLocalIPAddr = ntohl(Ip("10.10.10.1"));  // the peer seals with its own address
        ASSERT_EQ(ptPktTxSetMAC(s.info(), 0), 0);
        memcpy(rxA.aucPkt + 12, s.d() + 12, 2);
        uint16_t macA = Stored(s.d() + 12);
        EXPECT_EQ(ptPktRxCheckPktValidity(&rxA), 1);

        ASSERT_EQ(Load(kKeyB), 0);
        EXPECT_EQ(ptPktRxCheckPktValidity(&rxA), 0) << "type " << int(k.type);  // the other key refuses it
        ASSERT_EQ(ptPktTxSetMAC(s.info(), 0), 0);
        EXPECT_NE(Stored(s.d() + 12), macA) << "type " << int(k.type);
        memcpy(rxA.aucPkt + 12, s.d() + 12, 2);
        EXPECT_EQ(ptPktRxCheckPktValidity(&rxA), 1);
    }
}

TEST_F(CtrlLinkPkt, KeyLoaderRefusals) {
    ASSERT_EQ(Load(kKeyA), 0);
    auto d = Datagram(0x31, PT_PKT_FLAG_SHORT_MAC, {1, 2, 3});
    uint16_t before = ptPktCmnBuildMAC(d.data(), 0, 0);
    const std::string base = kKeyA;
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = base;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    struct {
        const char *what;
        std::string text;
    } bad[] = {
        {"pseudo addresses equal", with("198.51.100.4", "198.51.100.3")},
        {"short-control equals class 4", with("198.51.100.1", "198.51.100.4")},
        {"MA AND MC zero", with("MA=0x1357", "MA=0x8421")},
        {"MB AND MD zero", with("MB=0x2468", "MB=0x1248")},
        {"MC all ones", with("MC=0x7BDE", "MC=0xFFFF")},
        {"MD all ones", with("MD=0xEDB7", "MD=65535")},
        {"missing setting", with("MD=0xEDB7\n", "")},
        {"unknown setting", base + "MX=1\n"},
        {"repeated setting", base + "MA=0x1357\n"},
        {"mask too wide", with("MA=0x1357", "MA=0x11357")},
        {"negative mask", with("MA=0x1357", "MA=-1")},
        {"signed mask", with("MA=0x1357", "MA=+4951")},
        {"hex prefix alone", with("MA=0x1357", "MA=0x")},
        {"not a number", with("MA=0x1357", "MA=0x13z7")},
        {"bad address", with("198.51.100.3", "198.51.100.300")},
        {"no equals sign", base + "MA 0x1357\n"},
        {"empty file", ""},
    };
    for (auto &b : bad) {
        std::string out;
        EXPECT_EQ(Load(b.text.c_str(), &out), -1) << b.what;
        EXPECT_EQ(out.rfind("ctrllink: link key file /home/ctrllink.key refused: ", 0), 0u) << b.what << ": " << out;
        // the key in use stays
        EXPECT_EQ(ptPktCmnBuildMAC(d.data(), 0, 0), before) << b.what;
        for (const char *v : {"1357", "4951", "2468", "7BDE", "EDB7", "198.51", "8421", "FFFF"})
            EXPECT_EQ(out.find(v), std::string::npos) << b.what << " shows " << v;
    }
    std::string out;
    EXPECT_EQ(Load(kKeyA, &out, 0644), -1);
    EXPECT_EQ(out, "ctrllink: link key file /home/ctrllink.key refused: its mode is not 0600\n");
    ASSERT_EQ(unlink(PT_LINK_KEY_FILE), 0);
    ASSERT_EQ(mkdir(PT_LINK_KEY_FILE, 0700), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ptPktCmnLoadLinkKey(nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
    ASSERT_EQ(rmdir(PT_LINK_KEY_FILE), 0);

    // the link does not start on a refused key
    WriteKey(with("MC=0x7BDE", "MC=0xFFFF").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(ptPktCmnInitialize(), -1);
    testing::internal::GetCapturedStdout();
    PtLinkKey k = {1, 1, 1, 1, Ip("1.1.1.1"), Ip("1.1.1.2"), Ip("1.1.1.3")};
    EXPECT_EQ(ptPktCmnCheckLinkKey(&k), 0);
    EXPECT_EQ(ptPktCmnCheckLinkKey(nullptr), -1);
}

// A FIFO in the key file's place is refused at once: the open must not wait
// for a writer (the link's start would hang with it).
TEST_F(CtrlLinkPkt, KeyFileThatIsAFifoIsRefusedWithoutWaiting) {
    unlink(PT_LINK_KEY_FILE);
    ASSERT_EQ(mkfifo(PT_LINK_KEY_FILE, 0600), 0);
    std::atomic<int> rc{2};
    testing::internal::CaptureStdout();
    std::thread start([&] { rc.store(ptPktCmnLoadLinkKey(nullptr)); });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         rc.load() == 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool waited = rc.load() == 2;
    if (waited) {
        int w = open(PT_LINK_KEY_FILE, O_WRONLY);  // a writer releases the stuck open
        start.join();
        close(w);
    } else {
        start.join();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(waited) << "the open waited for a writer";
    EXPECT_EQ(rc.load(), -1);
    EXPECT_EQ(out, "ctrllink: link key file /home/ctrllink.key refused: not a regular file\n");
    unlink(PT_LINK_KEY_FILE);
}

// ---- address of the code on sending ----

TEST_F(CtrlLinkPkt, SenderAddressSelection) {
    ASSERT_EQ(Load(kKeyA), 0);
    const uint32_t own = Ip("10.10.10.20"), mapped = Ip("203.0.113.9"), stunDst = Ip("203.0.113.77");
    const uint32_t pShort = Ip("198.51.100.1"), p3 = Ip("198.51.100.3"), p4 = Ip("198.51.100.4");
    const std::vector<uint8_t> app(12, 0x42), nat = {1, 1, 1, 8, 0, 1, 0x15, 0xD4, 10, 0, 0, 9};
    const std::vector<uint8_t> param = {2, 1, 0, 0};
    struct Row {
        const char *what;
        uint8_t type, flags;
        const std::vector<uint8_t> *payload;
        bool stun, haveMapped;
        unsigned sndFlags;
        uint32_t addr;
        bool full;
    } rows[] = {
        {"MPPP event", 0x22, PT_PKT_FLAG_ACK_REQ, &app, false, true, 0, own, true},
        {"MPPP event, short", 0x22, PT_PKT_FLAG_SHORT_MAC, &app, false, false, 0, own, false},
        {"NAT on: mapped address", 0x22, PT_PKT_FLAG_ACK_REQ, &app, true, true, 0, mapped, true},
        {"NAT on, nothing mapped", 0x22, 0, &app, true, false, 0, own, true},
        {"ack of a NAT request, send flag 8", 0x12, PT_PKT_FLAG_ACK, nullptr, true, true, 8, stunDst, true},
        {"send flag 8 with NAT off", 0x12, PT_PKT_FLAG_ACK, nullptr, false, true, 8, own, true},
        {"NAT discovery request", 0x53, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ, &nat, true, true, 0, own, true},
        {"parameter request", 0x53, PT_PKT_FLAG_SUBCTL, &param, true, true, 0, mapped, true},
        {"short ack", 0x12, PT_PKT_FLAG_ACK | PT_PKT_FLAG_SHORT_MAC, nullptr, true, true, 8, pShort, false},
        {"short nak", 0x12, PT_PKT_FLAG_NAK | PT_PKT_FLAG_SHORT_MAC, nullptr, false, false, 0, pShort, false},
        {"full nak", 0x12, PT_PKT_FLAG_NAK, nullptr, false, false, 0, own, true},
        {"PPPP", 0x33, PT_PKT_FLAG_SHORT_MAC, &app, true, true, 0, p3, false},
        {"MPMP", 0x42, 0, &app, false, false, 0, p4, true},
    };
    for (const Row &r : rows) {
        g_blPtSTUNEnabled = r.stun;
        g_ulPtMappedSigIPAddr = r.haveMapped ? ntohl(mapped) : 0;
        g_ulPtSTUNMsgTLVDstIPAddr = ntohl(stunDst);
        auto d = Datagram(r.type, r.flags, r.payload ? *r.payload : std::vector<uint8_t>{});
        Snd s;
        memcpy(s.d(), d.data(), d.size());
        ASSERT_EQ(ptPktTxSetMAC(s.info(), r.sndFlags), 0);
        uint16_t want = ptPktCmnBuildMAC(d.data(), r.addr, r.full);
        uint16_t got;
        memcpy(&got, s.d() + 12, 2);
        EXPECT_EQ(got, want) << r.what;
    }
}

// ---- validity on receipt ----

TEST_F(CtrlLinkPkt, ReceiptAddressAndValidity) {
    ASSERT_EQ(Load(kKeyB), 0);
    const char *src = "10.10.10.1";
    std::vector<uint8_t> app(20);
    for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<uint8_t>(3 * i);

    auto mppp = Datagram(0x21, PT_PKT_FLAG_ACK_REQ, app);
    Seal(mppp, Ip(src));
    auto rx = Slot(mppp, src);
    EXPECT_EQ(ptPktRxCheckPktValidity(&rx), 1);
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(mppp, "10.10.10.2"))), 0);  // another sender
    rx = Slot(mppp, src);
    rx.iPktLen += 1;  // one byte longer than the header says
    EXPECT_EQ(ptPktRxCheckPktValidity(&rx), 0);
    rx.iPktLen = 13;
    EXPECT_EQ(ptPktRxCheckPktValidity(&rx), 0);


    // class 3 and short control events use pseudo addresses, whatever the source
    auto pppp = Datagram(0x31, PT_PKT_FLAG_SHORT_MAC, app);
    Seal(pppp, Ip("192.0.2.13"));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(pppp, "10.9.9.9"))), 1);
    auto ack = Datagram(0x12, PT_PKT_FLAG_ACK | PT_PKT_FLAG_SHORT_MAC, {}, 9, 3);
    Seal(ack, Ip("192.0.2.11"));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(ack, "10.9.9.9"))), 1);
    auto fullAck = Datagram(0x12, PT_PKT_FLAG_ACK, {}, 9, 3);
    Seal(fullAck, Ip(src));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(fullAck, src))), 1);

    // any altered header byte or covered payload byte fails, also when the
    // checksum, which anybody can compute, is made to fit again
    for (auto *pkt : {&mppp, &pppp}) {
        const char *from = pkt == &mppp ? src : "10.9.9.9";
        for (size_t i = 0; i < pkt->size(); ++i) {
            for (uint8_t flip : {0x01, 0x80}) {
                auto m = *pkt;
                m[i] ^= flip;
                auto r2 = Slot(m, from);
                EXPECT_EQ(ptPktRxCheckPktValidity(&r2), 0) << "byte " << i << " ^ " << int(flip);
                if ((i >= 4 && i < 6) || (i >= 10 && i < 12)) continue;
                uint16_t cs = ptPktCmnBuildChecksum(m.data());
                memcpy(&m[10], &cs, 2);
                r2 = Slot(m, from);
                EXPECT_EQ(ptPktRxCheckPktValidity(&r2), 0) << "byte " << i << " ^ " << int(flip) << ", checksum fixed";
            }
        }
    }

    // NAT discovery: the sender's own view of its address, from element 1
    std::vector<uint8_t> bind = {1, 1, 2, 8, 0, 1, 0x15, 0xD4, 10, 0, 0, 9,  // dst first
                                 1, 8, 0, 1, 0x15, 0xD4, 172, 16, 0, 5};
    auto req = Datagram(0x53, PT_PKT_FLAG_SUBCTL | PT_PKT_FLAG_ACK_REQ, bind);
    Seal(req, Ip("172.16.0.5"));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(req, "203.0.113.40"))), 1);
    // an element cut short by the payload's end is not used: the source is
    std::vector<uint8_t> cut = {1, 1, 1, 8, 0, 1, 0x15, 0xD4, 172, 16};
    auto creq = Datagram(0x53, PT_PKT_FLAG_SUBCTL, cut);
    Seal(creq, Ip("172.16.0.5"));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(creq, "203.0.113.40"))), 0);
    Seal(creq, Ip("203.0.113.40"));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(creq, "203.0.113.40"))), 1);
    // nor is one whose length byte is not 8, though its ten bytes are there
    auto other = bind;
    other[13] = 9;
    auto oreq = Datagram(0x53, PT_PKT_FLAG_SUBCTL, other);
    Seal(oreq, Ip("172.16.0.5"));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(oreq, "203.0.113.40"))), 0);
    Seal(oreq, Ip("203.0.113.40"));
    EXPECT_EQ(ptPktRxCheckPktValidity(&(rx = Slot(oreq, "203.0.113.40"))), 1);

    // converted to host order after the test
    rx = Slot(mppp, src);
    ptPktRxConvHdrNetToHost(&rx);
    PtPktHeader h;
    memcpy(&h, rx.aucPkt, sizeof h);
    EXPECT_EQ(h.usMsgLen, 20);
    EXPECT_EQ(h.usMsgSeqNo, 7);
    EXPECT_EQ(h.usAckSeqNo, 0xFFFF);
    EXPECT_EQ(h.usChecksum, Stored(&mppp[10]));
    EXPECT_EQ(h.usMAC, Stored(&mppp[12]));
}

TEST_F(CtrlLinkPkt, ElementSearchStaysInsideTheBytes) {
    const uint8_t e[] = {2, 8, 0, 1, 0, 0, 0, 0, 0, 0, 1, 8, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ptPktCmnGetSTUNTLVTypeIndex(e, sizeof e, 1), 10);
    EXPECT_EQ(ptPktCmnGetSTUNTLVTypeIndex(e, sizeof e, 2), 0);
    EXPECT_EQ(ptPktCmnGetSTUNTLVTypeIndex(e, 10, 1), -1);
    const uint8_t longLen[] = {2, 200, 0, 1, 1, 1};
    EXPECT_EQ(ptPktCmnGetSTUNTLVTypeIndex(longLen, sizeof longLen, 1), -1);
    EXPECT_EQ(ptPktCmnGetSTUNTLVTypeIndex(nullptr, 4, 1), -1);
    EXPECT_EQ(ptPktCmnGetSTUNTLVTypeIndex(e, -1, 2), -1);
}

}  // namespace
