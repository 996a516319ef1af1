// TFTP client of the firmware download: RFC 1350 read requests, ACKs and
// ERRORs, with this system's DATA variant that carries a CRC-32 of each
// block.  A read is a series of polls (_TftpGetBlockWithCRC), each fed
// with the datagram the socket gave in it, or none; the loop around them
// waits on the socket at most 10 ms a poll, so a block is taken as it
// comes while an empty poll still lasts its 10 ms.
//
// Polls that meet a duplicate, a bad CRC or a block ahead are given back
// to the budget, so such a stream alone would never end a read: a read
// also ends 30 s after it began.
//
// Until the first block the server is known only by its address (RFC
// 1350: the server answers from a new port, its transfer id); once that
// block has come, by address and port.  A datagram from anyone else counts
// as nothing received.
#include "web/tftp/tftp.h"

#include <arpa/inet.h>
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>

#include "services/print_lines.h"
#include "services/table256.h"
#include "web/web_sleep.h"

namespace {

constexpr uint32_t kCrcPoly = 0x04C11DB7u;
constexpr const char kMode[] = "octet";
constexpr int kUpgradeOkCount = 5;
constexpr uint32_t kUpgradeOkGapUs = 10000;

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ kCrcPoly : r << 1;
        t[i] = r;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

uint64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void check_tag(const TftpHandle *h) {
    assert(h && h->dwTag == TFTP_HANDLE_TAG);
    (void)h;
}

void fail(TftpHandle *h, int code) {
    h->iState = TFTP_STATE_FAILED;
    h->iErrorCode = code;
}

int send_to_server(TftpHandle *h, const uint8_t *data, size_t len) {
    return static_cast<int>(sendto(h->iSocket, data, len, 0, reinterpret_cast<const struct sockaddr *>(&h->stServerAddr),
                                   sizeof h->stServerAddr));
}

bool resend_point(int left) { return left == 2250 || left == 1500 || left == 750; }

// Before the first block the server is its address; after it, address and port.
bool from_server(const TftpHandle *h, const struct sockaddr_in *from) {
    if (!from || from->sin_family != AF_INET || from->sin_addr.s_addr != h->stServerAddr.sin_addr.s_addr) return false;
    return h->iState == TFTP_STATE_REQ_SENT || from->sin_port == h->stServerAddr.sin_port;
}

// A poll that received nothing (or nothing it may take).
void nothing_received(TftpHandle *h) {
    if (h->iReAckBlock >= 0) {
        mt_printf("Tftp - re-acking block %d\r\n", h->iReAckBlock);
        uint16_t b = static_cast<uint16_t>(h->iReAckBlock);
        h->iReAckBlock = -1;
        _TftpSendAck(h, b);
    }
    if (h->iState == TFTP_STATE_FAILED || !resend_point(h->iPollsLeft)) return;
    if (h->wNextBlock == 1)
        _TftpSendReq(h);
    else
        _TftpSendAck(h, static_cast<uint16_t>(h->wNextBlock - 1));
}

// A DATA packet from the server; the poll's result.
int take_data(TftpHandle *h, uint8_t *buf, int len, const struct sockaddr_in *from) {
    const uint16_t b = get16(buf + 2), e = h->wNextBlock;
    if (b < e) {
        mt_printf("Tftp - duplicate block %d rcvd\r\n", b);
        h->iReAckBlock = b;
        ++h->iPollsLeft;
        return TFTP_POLL_NEXT;
    }
    if (b > e) {
        mt_printf("Tftp - bad data received #%d expected %d\r\n", b, e);
        ++h->iPollsLeft;
        return TFTP_POLL_NEXT;
    }
    const int payload = len - TFTP_DATA_HDR;
    if (EccCrc32(0, buf + TFTP_DATA_HDR, static_cast<uint32_t>(payload)) != get32(buf + 4)) {
        mt_printf("Tftp - bad CRC data received #%d \r\n", b);
        ++h->iPollsLeft;
        return TFTP_POLL_NEXT;
    }
    if (h->iState == TFTP_STATE_REQ_SENT) h->stServerAddr = *from;
    h->iState = TFTP_STATE_XFER;
    if (payload > TFTP_BLOCK_SIZE - 1) {
        mt_printf("Tftp - received block %d\r\n", b);
    } else {
        mt_printf("Tftp - received last block\r\n");
        h->iState = TFTP_STATE_LAST_BLOCK;
    }
    _TftpSendAck(h, e);
    h->wNextBlock = static_cast<uint16_t>(e + 1);
    memmove(buf, buf + TFTP_DATA_HDR, static_cast<size_t>(payload));
    return payload;
}

}  // namespace

extern "C" const uint32_t gadw_EccCrc32Table[256] = {
    TABLE256(kCrcTable)
};

extern "C" uint32_t EccCrc32(uint32_t crc, const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) crc = (crc << 8) ^ gadw_EccCrc32Table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

extern "C" int _TftpSendPkt(TftpHandle *h, uint16_t opcode, uint16_t number, int length) {
    check_tag(h);
    put16(h->abPkt, opcode);
    put16(h->abPkt + 2, number);
    return send_to_server(h, h->abPkt, static_cast<size_t>(length));
}

extern "C" int _TftpSendReq(TftpHandle *h) {
    check_tag(h);
    mt_printf("Tftp sending REQ : %x\r\n", h->stServerAddr.sin_addr.s_addr);
    int ret = send_to_server(h, h->abReadReq, h->wReqLen);
    int rc = 0;
    if (ret != h->wReqLen) {
        mt_printf("Tftp failed to send request (ret=%d,errno=%d)\r\n", ret, errno);
        fail(h, TFTP_ERR_SEND);
        rc = -1;
    } else {
        h->iState = TFTP_STATE_REQ_SENT;
    }
    if (++h->iReqCount > TFTP_MAX_REQUESTS) {
        fail(h, TFTP_ERR_REQ_LIMIT);
        mt_printf("Tftp Failed after %d req attempts\r\n", h->iReqCount);
        _TftpSendErr(h, 0);
        rc = -1;
    }
    return rc;
}

extern "C" int _TftpSendAck(TftpHandle *h, uint16_t block) {
    int ret = _TftpSendPkt(h, TFTP_OP_ACK, block, 4);
    if (ret != 4) {
        mt_printf("Tftp failed to send %s (ret=%d,errno=%d)\r\n", "ack", ret, errno);
        fail(h, TFTP_ERR_SEND);
    }
    if (h->iState == TFTP_STATE_FAILED) _TftpSendErr(h, 0);
    return ret == 4 ? 0 : -1;
}

extern "C" int _TftpSendErr(TftpHandle *h, uint16_t code) {
    mt_printf("Sending ERROR %d\r\n", code);
    h->abPkt[4] = h->abPkt[5] = 0;  // empty message and its end
    int ret = _TftpSendPkt(h, TFTP_OP_ERROR, code, 6);
    if (ret != 6) {
        mt_printf("Tftp failed to send %s (ret=%d,errno=%d)\r\n", "error", ret, errno);
        fail(h, TFTP_ERR_SEND);
        return -1;
    }
    return 0;
}

extern "C" TftpHandle *TftpOpen(uint32_t server, const char *name) {
    if (!name) return nullptr;
    const size_t nl = strnlen(name, TFTP_FILENAME_MAX);
    if (nl >= TFTP_FILENAME_MAX || server == 0 || server == 0xFFFFFFFFu) return nullptr;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return nullptr;
    struct sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    int fl = fcntl(s, F_GETFL);
    if (bind(s, reinterpret_cast<struct sockaddr *>(&any), sizeof any) != 0 || fl < 0 ||
        fcntl(s, F_SETFL, fl | O_NONBLOCK) != 0) {
        close(s);
        return nullptr;
    }
    auto *h = static_cast<TftpHandle *>(calloc(1, sizeof(TftpHandle)));
    if (!h) {
        close(s);
        return nullptr;
    }
    h->dwTag = TFTP_HANDLE_TAG;
    h->iState = TFTP_STATE_OPENED;
    h->iSocket = s;
    h->stServerAddr.sin_family = AF_INET;
    h->stServerAddr.sin_port = htons(TFTP_SERVER_PORT);
    h->stServerAddr.sin_addr.s_addr = server;
    h->wNextBlock = 1;
    h->iReAckBlock = -1;
    put16(h->abReadReq, TFTP_OP_RRQ);
    memcpy(h->abReadReq + 2, name, nl);
    memcpy(h->abReadReq + 2 + nl + 1, kMode, sizeof kMode);  // NUL after the name is calloc's
    h->wReqLen = static_cast<uint16_t>(nl + 9);
    _TftpSendReq(h);
    return h;
}

extern "C" void _TftpStartRead(TftpHandle *h) {
    h->iPollsLeft = TFTP_POLL_BUDGET;
    h->qwReadStartNs = now_ns();
}

extern "C" int _TftpGetBlockWithCRC(TftpHandle *h, uint8_t *buf, int len, const struct sockaddr_in *from) {
    check_tag(h);
    --h->iPollsLeft;
    int result = TFTP_POLL_NEXT;
    if (len < TFTP_DATA_HDR || !from_server(h, from)) {
        nothing_received(h);
    } else if (h->iState != TFTP_STATE_REQ_SENT && h->iState != TFTP_STATE_XFER) {
        fail(h, TFTP_ERR_BAD_STATE);
        mt_printf("Tftp - bad state in TftpGetBlock recv\r\n");
    } else {
        h->iReAckBlock = -1;
        switch (get16(buf)) {
        case TFTP_OP_DATA:
            result = take_data(h, buf, len, from);
            break;
        case TFTP_OP_ERROR: {
            uint16_t code = get16(buf + 2);
            if (code == TFTP_ERROR_FILE_NOT_FOUND) mt_printf("Tftp - file not found\r\n");
            fail(h, code & 0xFF);
            return 0;
        }
        default:
            break;  // ignored; the poll is used up
        }
    }
    if (result != TFTP_POLL_NEXT) return result;
    if (h->iState == TFTP_STATE_FAILED) return 0;
    if (h->iPollsLeft <= 0 || now_ns() - h->qwReadStartNs >= static_cast<uint64_t>(TFTP_READ_LIMIT_MS) * 1000000u) {
        fail(h, TFTP_ERR_TIMEOUT);
        mt_printf("TftpRead failed\r\n");
        _TftpSendErr(h, 0);
        return 0;
    }
    return TFTP_POLL_NEXT;
}

extern "C" int TftpReadWithCRC(TftpHandle *h, uint8_t *buf, int size) {
    check_tag(h);
    assert(size > 1500 && size < 65535);
    if (h->iState == TFTP_STATE_LAST_BLOCK || h->iState == TFTP_STATE_FAILED) return 0;
    _TftpStartRead(h);
    for (;;) {
        const uint64_t t0 = now_ns();
        const int32_t left = h->iPollsLeft;
        struct pollfd pfd = {h->iSocket, POLLIN, 0};
        int len = -1;
        struct sockaddr_in from{};
        if (web_poll(&pfd, 1, TFTP_POLL_MS) > 0) {
            socklen_t fl = sizeof from;
            len = static_cast<int>(recvfrom(h->iSocket, buf, static_cast<size_t>(size), MSG_DONTWAIT,
                                            reinterpret_cast<struct sockaddr *>(&from), &fl));
        }
        int r = _TftpGetBlockWithCRC(h, buf, len, &from);
        if (r != TFTP_POLL_NEXT) return r;
        // a poll that counted lasts its 10 ms, whatever it received
        const uint64_t spent = now_ns() - t0, poll_ns = TFTP_POLL_MS * 1000000ull;
        if (h->iPollsLeft < left && spent < poll_ns) web_sleep_us(static_cast<uint32_t>((poll_ns - spent) / 1000));
    }
}

extern "C" int TftpUpgradeOK(TftpHandle *h) {
    check_tag(h);
    int rc = 0;
    for (int i = 0; i < kUpgradeOkCount; ++i) {
        if (i) web_sleep_us(kUpgradeOkGapUs);
        h->abPkt[4] = h->abPkt[5] = 0xFF;
        if (_TftpSendPkt(h, TFTP_OP_ACK, 0, TFTP_UPGRADE_OK_LEN) != TFTP_UPGRADE_OK_LEN) rc = -1;
    }
    return rc;
}

extern "C" void TftpClose(TftpHandle *h) {
    check_tag(h);
    close(h->iSocket);
    h->dwTag = 0;
    free(h);
}
