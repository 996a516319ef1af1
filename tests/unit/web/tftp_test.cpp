// The TFTP client's read, one poll at a time in virtual time: the test
// feeds each poll its datagram (or none) and a sender, and reads what the
// client sent from two loopback sockets standing for the server's request
// port and its transfer port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/pal.h"
#include "tests/support/trace_capture.h"
#include "web/tftp/tftp.h"
#include "web/web_sleep.h"

namespace {

// A plain bitwise reading of the block CRC: MSB first, poly 0x04C11DB7,
// initial 0, no reflection, no final XOR.
uint32_t BitwiseCrc(const std::string &s) {
    uint32_t r = 0;
    for (unsigned char c : s) {
        for (int b = 7; b >= 0; --b) {
            // The message bit is combined with the register's top bit before the shift. For the
            // single byte 0x01, seven zero bits leave the register at 0 and the last bit makes it
            // 0x04C11DB7.
            bool top = ((r >> 31) ^ ((c >> b) & 1)) != 0;
            r <<= 1;
            if (top) r ^= 0x04C11DB7u;
        }
    }
    return r;
}

// The string is built from a list of two characters, so zero bytes are kept instead of ending it.
std::string Be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string Be32(uint32_t v) { return Be16(static_cast<uint16_t>(v >> 16)) + Be16(static_cast<uint16_t>(v)); }

std::string Hex(const std::string &b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty()) s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// DATA with the CRC of TFTP_DATA_CRC; bad flips the CRC.
std::string Data(uint16_t block, const std::string &payload, bool bad = false) {
    // Eight bytes of header: opcode 3, the block number and a CRC that covers the payload alone.
    // Flipping the lowest CRC bit is sure to make it disagree.
    return Be16(3) + Be16(block) + Be32(BitwiseCrc(payload) ^ (bad ? 1u : 0u)) + payload;
}
std::string Ack(uint16_t block) { return Hex(Be16(4) + Be16(block)); }
// What the client sends when it gives up: opcode 5, code 0 and two zero bytes.
const std::string kError0 = "00 05 00 00 00 00";

// The seed shifts every byte, so blocks with neighbouring numbers differ and a mixed-up block
// shows. Seed 1 starts 7, 38, 69.
std::string Payload(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
    return s;
}

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// socket doesn't block, which is what lets Drain stop once nothing is waiting.
int UdpOnLoopback(uint16_t *port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
    *port = ntohs(a.sin_port);
    fcntl(s, F_SETFL, O_NONBLOCK);
    return s;
}

// The tests call the poll function directly, so incoming datagrams come from buf_ and never cross
// a socket. The two sockets only collect what the client sends.
class Tftp : public ::testing::Test {
public:
    void SetUp() override {
        traces_.Open();
        // Time stands still from here on except where Poll advances it, which makes the limits
        // exact to one poll.
        pal_clock_set_virtual(1, 1000000000000ull);
        req_ = UdpOnLoopback(&req_port_);
        xfer_ = UdpOnLoopback(&xfer_port_);
        server_ = Addr(xfer_port_);
        // The request that goes out on opening is addressed to port 69, so req_ doesn't see it.
        // Only resends, after the port is replaced below, turn up there.
        h_ = TftpOpen(htonl(INADDR_LOOPBACK), "71K");
        ASSERT_NE(nullptr, h_);
        // the server's request port stands in for port 69
        h_->stServerAddr.sin_port = htons(req_port_);
        // Starts a read with a full budget of polls. TakeBlocks does the same before a test goes
        // on.
        _TftpStartRead(h_);
        buf_.assign(2048, 0);
    }
    // One test calls this and SetUp again in mid-run, so it has to release all that SetUp made.
    // The handle may be null if SetUp stopped early.
    void TearDown() override {
        if (h_) TftpClose(h_);
        close(req_);
        close(xfer_);
        pal_clock_set_virtual(0, 0);
        web_set_sleep_hook(nullptr);
    }

    static sockaddr_in Addr(uint16_t port, const char *ip = "127.0.0.1") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(ip);
        a.sin_port = htons(port);
        return a;
    }
    // One poll of 10 ms with this datagram (none: empty poll).
    int Poll(const std::string *dgram = nullptr, const sockaddr_in *from = nullptr) {
        // 10,000,000 ns, so 100 polls make one second of virtual time.
        pal_clock_advance(10000000ull);
        int len = -1;
        if (dgram) {
            // The datagram goes where a receive would have put it, and must fit in the 2048 bytes
            // of buf_. A length of -1 stands for nothing received.
            std::copy(dgram->begin(), dgram->end(), buf_.begin());
            len = static_cast<int>(dgram->size());
        }
        return _TftpGetBlockWithCRC(h_, reinterpret_cast<uint8_t *>(buf_.data()), len, from ? from : &server_);
    }
    int Poll(const std::string &dgram, const sockaddr_in *from = nullptr) { return Poll(&dgram, from); }
    // Stops at the first result other than TFTP_POLL_NEXT, so a returned 0 means that the read
    // ended within the n polls.
    int Empty(int n) {
        int r = TFTP_POLL_NEXT;
        for (int i = 0; i < n && r == TFTP_POLL_NEXT; ++i) r = Poll();
        return r;
    }
    // What the client sent to the request port and to the transfer port.
    static std::vector<std::string> Drain(int s) {
        std::vector<std::string> v;
        char b[600];
        // recv gives -1 once the socket is empty, which ends the loop; an empty datagram would
        // still be recorded.
        for (ssize_t n; (n = recv(s, b, sizeof b, 0)) >= 0;) v.push_back(Hex(std::string(b, static_cast<size_t>(n))));
        return v;
    }
    std::vector<std::string> ToReq() { return Drain(req_); }
    std::vector<std::string> ToXfer() { return Drain(xfer_); }
    // The client leaves the payload at the start of the buffer, over the header that arrived with
    // it.
    std::string Returned(int n) { return std::string(buf_.data(), buf_.data() + n); }
    // Blocks 1..n of full payloads, each taken.
    void TakeBlocks(uint16_t n) {
        // The acknowledgements are drained afterwards and a new read is begun, so a test sees only
        // packets caused by its own polls, counted from a full budget.
        for (uint16_t b = 1; b <= n; ++b) ASSERT_EQ(512, Poll(Data(b, Payload(512, b)))) << b;
        ToReq();
        ToXfer();
        _TftpStartRead(h_);  // the next read
    }

    tg_test::TraceCapture traces_;
    TftpHandle *h_ = nullptr;
    int req_ = -1, xfer_ = -1;
    uint16_t req_port_ = 0, xfer_port_ = 0;
    sockaddr_in server_{};
    std::vector<char> buf_;
};

TEST(TftpCrc, TableAndCheckValue) {
    const std::string digits = "123456789";
    // A fixed value ties the result down without relying on BitwiseCrc, which the other checks
    // compare against.
    EXPECT_EQ(0x89A1897Fu, EccCrc32(0, reinterpret_cast<const uint8_t *>(digits.data()), 9));
    // With a starting value of 0, the CRC of a single byte is exactly that byte's table entry, so
    // all 256 entries can be checked this way.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(BitwiseCrc(std::string(1, static_cast<char>(i))), gadw_EccCrc32Table[i]) << i;
    const std::string p = Payload(512, 3);
    EXPECT_EQ(BitwiseCrc(p), EccCrc32(0, reinterpret_cast<const uint8_t *>(p.data()), 512));
    // With no bytes the starting value comes back, and the null pointer is not read.
    EXPECT_EQ(0u, EccCrc32(0, nullptr, 0));
}

// 63 characters is the longest name accepted. Addresses of all zeros and all ones are refused
// before a handle exists.
TEST(TftpOpen, RefusesLongNamesAndBadServers) {
    struct Case {
        uint32_t server;
        std::string name;
        bool opens;
    } cases[] = {
        {htonl(INADDR_LOOPBACK), std::string(63, 'a'), true},
        {htonl(INADDR_LOOPBACK), std::string(64, 'a'), false},
        {0, "71K", false},
        {0xFFFFFFFFu, "71K", false},
    };
    for (const Case &c : cases) {
        TftpHandle *h = TftpOpen(c.server, c.name.c_str());
        EXPECT_EQ(c.opens, h != nullptr) << c.name.size();
        if (!h) continue;
        EXPECT_EQ(TFTP_HANDLE_TAG, h->dwTag);
        EXPECT_EQ(TFTP_STATE_REQ_SENT, h->iState);
        EXPECT_EQ(1, h->iReqCount);
        EXPECT_EQ(69, ntohs(h->stServerAddr.sin_port));
        // Two bytes of opcode, the name and its NUL, "octet" and its NUL: nine bytes besides the
        // name, so "71K" makes a request of 12.
        EXPECT_EQ(c.name.size() + 9, h->wReqLen);
        TftpClose(h);
    }
}

TEST_F(Tftp, RequestIsResentAt2250PollsLeftAndTheFirstAnswerAt10sIsTaken) {
    const std::string rrq = Hex(Be16(1) + "71K" + std::string(1, '\0') + "octet" + std::string(1, '\0'));
    // The budget is 3000 polls, so 749 empty ones leave 2251, one short of the first resend point.
    EXPECT_EQ(TFTP_POLL_NEXT, Empty(749));
    EXPECT_TRUE(ToReq().empty());
    EXPECT_EQ(TFTP_POLL_NEXT, Poll());  // 2250 left: 7.5 s
    EXPECT_EQ(std::vector<std::string>{rrq}, ToReq());
    EXPECT_EQ(TFTP_POLL_NEXT, Empty(250));  // 10 s
    const std::string p = Payload(512, 1);
    // the server answers from its transfer port
    ASSERT_EQ(512, Poll(Data(1, p)));
    EXPECT_EQ(p, Returned(512));
    EXPECT_EQ(std::vector<std::string>{Ack(1)}, ToXfer());
    EXPECT_EQ(TFTP_STATE_XFER, h_->iState);
    // The first accepted block moves the client from the request port to the port that block came
    // from.
    EXPECT_EQ(xfer_port_, ntohs(h_->stServerAddr.sin_port));
    // One request from the open and one resend.
    EXPECT_EQ(2, h_->iReqCount);
    EXPECT_TRUE(traces_.Has("Tftp - received block 1\r\n"));
}

TEST_F(Tftp, AFileOfWholeBlocksEndsWithAnEmptyOne) {
    TakeBlocks(2);
    EXPECT_EQ(0, Poll(Data(3, "")));
    // Both the end of a file and a failure return 0; only the state tells them apart.
    EXPECT_EQ(TFTP_STATE_LAST_BLOCK, h_->iState);
    EXPECT_EQ(std::vector<std::string>{Ack(3)}, ToXfer());
    EXPECT_TRUE(traces_.Has("Tftp - received last block\r\n"));
    EXPECT_EQ(0, TftpReadWithCRC(h_, reinterpret_cast<uint8_t *>(buf_.data()), 2048));  // over: at once
}

// A duplicate is not answered at once. It sets a mark, and the acknowledgement goes out at the
// next poll that brings nothing, and only once.
TEST_F(Tftp, ADuplicateIsAckedAgainAtTheNextEmptyPoll) {
    TakeBlocks(5);
    const int left = h_->iPollsLeft;
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(Data(5, Payload(512, 5))));
    EXPECT_EQ(left, h_->iPollsLeft);  // given back
    EXPECT_TRUE(traces_.Has("Tftp - duplicate block 5 rcvd\r\n"));
    EXPECT_TRUE(ToXfer().empty());
    EXPECT_EQ(TFTP_POLL_NEXT, Poll());
    EXPECT_EQ(std::vector<std::string>{Ack(5)}, ToXfer());
    EXPECT_TRUE(traces_.Has("Tftp - re-acking block 5\r\n"));
    EXPECT_EQ(TFTP_POLL_NEXT, Poll());
    EXPECT_TRUE(ToXfer().empty());  // once
}

// The unknown opcode does nothing else, but its arrival cancels the pending acknowledgement, so
// the empty poll after it sends nothing.
TEST_F(Tftp, AnyDatagramOfEightBytesFirstClearsTheDuplicateMark) {
    TakeBlocks(5);
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(Data(5, Payload(512, 5))));
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(Be16(9) + Be16(0) + Be32(0)));  // an opcode nobody knows
    EXPECT_EQ(TFTP_POLL_NEXT, Poll());
    EXPECT_TRUE(ToXfer().empty());
    EXPECT_FALSE(traces_.Has("re-acking"));
}

TEST_F(Tftp, BadCrcAndBlocksAheadAreDroppedWithoutAck) {
    TakeBlocks(6);
    const int left = h_->iPollsLeft;
    const std::string p7 = Payload(512, 7);
    std::string damaged = Data(7, p7);
    // Byte 100 lies past the 8-byte header, so the payload changes while the CRC sent with it
    // stays the same.
    damaged[100] ^= 0x20;
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(damaged));
    EXPECT_TRUE(traces_.Has("Tftp - bad CRC data received #7 \r\n"));
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(Data(8, p7)));
    EXPECT_TRUE(traces_.Has("Tftp - bad data received #8 expected 7\r\n"));
    EXPECT_EQ(left, h_->iPollsLeft);
    EXPECT_TRUE(ToXfer().empty());
    // Neither dropped datagram moved the expected number, so a good block 7 is still taken.
    ASSERT_EQ(512, Poll(Data(7, p7)));
    EXPECT_EQ(p7, Returned(512));
    EXPECT_EQ(std::vector<std::string>{Ack(7)}, ToXfer());
}

TEST_F(Tftp, TheLastAckIsResentAtTheResendPoints) {
    TakeBlocks(3);
    EXPECT_EQ(TFTP_POLL_NEXT, Empty(750));
    EXPECT_EQ(std::vector<std::string>{Ack(3)}, ToXfer());
    // The first 750 polls reach the point with 2250 left; the next 1500 pass those at 1500 and
    // 750, hence two more acknowledgements.
    EXPECT_EQ(TFTP_POLL_NEXT, Empty(1500));
    EXPECT_EQ((std::vector<std::string>{Ack(3), Ack(3)}), ToXfer());
}

TEST_F(Tftp, ServerErrorEndsTheTransfer) {
    struct Case {
        uint16_t code;
        int error;
        bool traced;
    } cases[] = {{1, 1, true}, {2, 2, false}, {0x0103, 3, false}};
    bool first = true;
    for (const Case &c : cases) {
        if (!first) {
            // A failed transfer is over for good, so each further case needs a new handle and
            // empty traces.
            TearDown();
            SetUp();
        }
        first = false;
        EXPECT_EQ(0, Poll(Be16(5) + Be16(c.code) + "nope" + std::string(1, '\0')));
        EXPECT_EQ(TFTP_STATE_FAILED, h_->iState);
        EXPECT_EQ(c.error, h_->iErrorCode);
        EXPECT_EQ(c.traced, traces_.Has("Tftp - file not found\r\n")) << c.code;
    }
}

TEST_F(Tftp, TheEleventhRequestFailsTheTransfer) {
    // one read resends at most three times: ten requests stand for earlier reads
    h_->iReqCount = 10;
    // The first resend point raises the count from 10 to 11. The request is still sent, and the
    // error packet follows it in the same poll.
    EXPECT_EQ(0, Empty(750));
    EXPECT_EQ(11, h_->iReqCount);
    EXPECT_EQ(TFTP_STATE_FAILED, h_->iState);
    EXPECT_EQ(TFTP_ERR_REQ_LIMIT, h_->iErrorCode);
    const std::string rrq = Hex(Be16(1) + "71K" + std::string(1, '\0') + "octet" + std::string(1, '\0'));
    EXPECT_EQ((std::vector<std::string>{rrq, kError0}), ToReq());
    EXPECT_TRUE(traces_.Has("Tftp Failed after 11 req attempts\r\n"));
    EXPECT_EQ(0, TftpReadWithCRC(h_, reinterpret_cast<uint8_t *>(buf_.data()), 2048));
}

TEST_F(Tftp, TheSpentBudgetFailsTheRead) {
    TakeBlocks(1);
    // polls without time passing: only the count ends the read
    int r = TFTP_POLL_NEXT, polls = 0;
    // The clock isn't advanced here, so the 30-second limit can't be what ends the read.
    for (; r == TFTP_POLL_NEXT && polls < 4000; ++polls) r = _TftpGetBlockWithCRC(h_, nullptr, -1, nullptr);
    EXPECT_EQ(0, r);
    EXPECT_EQ(3000, polls);
    EXPECT_EQ(TFTP_ERR_TIMEOUT, h_->iErrorCode);
    // One acknowledgement at each of the three resend points, then the error packet when the count
    // runs out.
    EXPECT_EQ((std::vector<std::string>{Ack(1), Ack(1), Ack(1), kError0}), ToXfer());
    EXPECT_TRUE(traces_.Has("TftpRead failed\r\n"));
}

TEST_F(Tftp, AStreamOfBadBlocksEndsTheReadAfter30Seconds) {
    TakeBlocks(2);
    int r = TFTP_POLL_NEXT, polls = 0;
    // 40 s of bad CRCs, every poll given back
    for (; r == TFTP_POLL_NEXT && polls < 4000; ++polls) r = Poll(Data(3, "abc", true));
    EXPECT_EQ(0, r);
    EXPECT_EQ(3000, polls);  // 30 s of 10 ms
    // Every bad block gave its poll back, so the count never went down and only the clock could
    // end this read.
    EXPECT_EQ(TFTP_POLL_BUDGET, h_->iPollsLeft);
    EXPECT_EQ(TFTP_ERR_TIMEOUT, h_->iErrorCode);
    EXPECT_EQ(std::vector<std::string>{kError0}, ToXfer());
}

TEST_F(Tftp, OnlyTheServersAddressMayStartTheTransfer) {
    const std::string p = Payload(100, 9);
    // The port is right and only the address differs, so the address alone must get the block
    // dropped.
    sockaddr_in forged = Addr(xfer_port_, "127.0.0.3");
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(Data(1, p), &forged));
    EXPECT_EQ(TFTP_STATE_REQ_SENT, h_->iState);
    EXPECT_TRUE(ToXfer().empty());
    ASSERT_EQ(100, Poll(Data(1, p)));
    EXPECT_EQ(TFTP_STATE_LAST_BLOCK, h_->iState);
    EXPECT_EQ(std::vector<std::string>{Ack(1)}, ToXfer());
}

TEST_F(Tftp, AfterTheFirstBlockOnlyItsPortCounts) {
    TakeBlocks(1);
    // Now the address is right and the port differs. Before the first block this would have been
    // accepted, since the transfer port is not known until then.
    sockaddr_in other_port = Addr(req_port_);
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(Data(2, "abc"), &other_port));
    EXPECT_EQ(TFTP_STATE_XFER, h_->iState);
    EXPECT_EQ(3, Poll(Data(2, "abc")));
}

TEST_F(Tftp, ShortDatagramsCountAsNothing) {
    const int left = h_->iPollsLeft;
    // Seven bytes are one short of the header. Unlike a bad block, such a datagram costs a poll,
    // as if nothing had come. The explicit length is needed because the text holds zero bytes.
    EXPECT_EQ(TFTP_POLL_NEXT, Poll(std::string("\0\3\0\1\0\0\0", 7)));
    EXPECT_EQ(left - 1, h_->iPollsLeft);
    EXPECT_EQ(TFTP_STATE_REQ_SENT, h_->iState);
}

std::vector<std::pair<uint64_t, size_t>> g_stamps;  // virtual time, packets seen so far
int g_watch = -1;
uint64_t g_now_us = 0;
size_t g_seen = 0;
// The sleep hook is a plain function with no context argument, so its state lives in globals that
// the test resets. Each call first counts the packets that have already arrived, then moves its
// own clock on instead of waiting.
void StampingSleep(uint32_t us) {
    char b[16];
    while (recv(g_watch, b, sizeof b, 0) >= 0) ++g_seen;
    g_stamps.push_back({g_now_us, g_seen});
    g_now_us += us;
}

TEST_F(Tftp, UpgradeOkIsSentFiveTimes10msApart) {
    TakeBlocks(1);
    g_stamps.clear();
    g_watch = xfer_;
    g_now_us = 0;
    g_seen = 0;
    web_set_sleep_hook(StampingSleep);
    EXPECT_EQ(0, TftpUpgradeOK(h_));
    // Taken off before the count of what is left, so no later sleep runs a hook that reads a
    // socket about to be closed.
    web_set_sleep_hook(nullptr);
    std::vector<std::string> rest = ToXfer();
    // one packet before each 10-ms pause, the fifth after the last
    EXPECT_EQ((std::vector<std::pair<uint64_t, size_t>>{{0, 1}, {10000, 2}, {20000, 3}, {30000, 4}}), g_stamps);
    EXPECT_EQ(1u, rest.size());
    EXPECT_EQ("00 04 00 00 ff ff", rest.at(0));
}

}  // namespace
