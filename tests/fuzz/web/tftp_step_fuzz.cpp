// The TFTP client's read step over arbitrary datagrams.  The input is a
// series of polls: a byte (bit 0: a datagram comes; bits 1-2: its sender,
// the server's address with its request port, its transfer port, or
// another host; bit 3: the clock jumps a second), the datagram's length
// and bytes.  Whatever the client sends goes to loopback sockets of this
// process.  The payload a read returns must be the datagram's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "pal/pal.h"
#include "tests/fuzz/fuzz_main.h"
#include "web/tftp/tftp.h"

namespace {

int g_req = -1, g_xfer = -1;
sockaddr_in g_req_addr{}, g_xfer_addr{};

int udp_on_loopback(sockaddr_in *a) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(a), sizeof *a);
    socklen_t l = sizeof *a;
    getsockname(s, reinterpret_cast<sockaddr *>(a), &l);
    fcntl(s, F_SETFL, O_NONBLOCK);
    return s;
}

void drain(int s) {
    char b[64];
    while (recv(s, b, sizeof b, 0) >= 0) {
    }
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    g_req = udp_on_loopback(&g_req_addr);
    g_xfer = udp_on_loopback(&g_xfer_addr);
    pal_clock_set_virtual(1, 1000000000000ull);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzInput in{bytes, size};
    TftpHandle *h = TftpOpen(htonl(INADDR_LOOPBACK), "71K");
    if (!h) return 0;
    h->stServerAddr.sin_port = g_req_addr.sin_port;  // in place of port 69
    _TftpStartRead(h);
    sockaddr_in other = g_xfer_addr;
    other.sin_addr.s_addr = inet_addr("127.0.0.9");
    std::vector<uint8_t> buf(2048), dgram;
    while (in.n) {
        const uint8_t ctl = in.u8();
        const sockaddr_in *from = (ctl >> 1 & 3) == 0 ? &g_req_addr : (ctl >> 1 & 3) == 1 ? &other : &g_xfer_addr;
        pal_clock_advance((ctl & 8) ? 1000000000ull : 10000000ull);
        int len = -1;
        if (ctl & 1) {
            const size_t n = std::min<size_t>(in.n, in.u16() % 1100);
            dgram.assign(in.p, in.p + n);
            memcpy(buf.data(), in.p, n);
            in.p += n;
            in.n -= n;
            len = static_cast<int>(n);
        }
        int r = _TftpGetBlockWithCRC(h, buf.data(), len, from);
        if (r > 0) {
            // the payload is what followed the datagram's 8-byte header
            if (len < 8 || r != len - 8 || memcmp(buf.data(), dgram.data() + 8, static_cast<size_t>(r)) != 0)
                __builtin_trap();
        }
        if (r != TFTP_POLL_NEXT) {
            if (h->iState == TFTP_STATE_FAILED || h->iState == TFTP_STATE_LAST_BLOCK) break;
            _TftpStartRead(h);
        }
        drain(g_req);
        drain(g_xfer);
    }
    TftpClose(h);
    drain(g_req);
    drain(g_xfer);
    return 0;
}
