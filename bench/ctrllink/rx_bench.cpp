// What the receive side costs a datagram, against what carrying the same
// bytes once through the kernel costs.
//
// Link: one valid, reliable MPPP command through ptPktRxProcessPkt on a
// link started without threads or sockets, as the fuzz target runs it:
// validity (checksum and code), a duplicate check against a full window
// (256 pairs of the source), the delivery to "/msg/appmain" (kept
// drained), the acknowledgement built.  Kernel: sendto + recvfrom of the
// same datagram between two UDP sockets on loopback.  Sizes 14 and 1020
// bytes; the ratios are printed at the end (goals: at most 1.0 at 14
// bytes, 1.5 at 1020, where checksum and code alone cost about 0.8 of the
// crossing).
//
// Runs in a network namespace of its own when it may make one, else on
// the host's loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratios.h"
#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_tmr.h"
#include "pal/pal.h"
#include "tests/support/ctrllink_kit.h"
#include "tests/support/link_netns.h"

namespace {

uint32_t g_src = INADDR_LOOPBACK, g_dst = INADDR_LOOPBACK;  // host order
int g_appMain = -1;

void NoSleep(uint32_t) {}

void DrainAppMain() {
    uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    while (ptMsgQReceive(g_appMain, buf, sizeof buf) > 0) {
    }
}

std::vector<uint8_t> Command(size_t size, uint16_t seq) {
    std::vector<uint8_t> app = tg_test::app_msg(0x40, std::vector<uint8_t>(size > 23 ? size - 23 : 0, 0x5A));
    if (size == PT_PKT_HDR_LEN) app.clear();
    return tg_test::link_datagram({0x21, PT_PKT_FLAG_ACK_REQ, app, seq}, g_src);
}

PtRxBuffer Slot(const std::vector<uint8_t> &d) {
    PtRxBuffer s{};
    s.siSocket = -1;
    s.strSrcAddr.sin_family = AF_INET;
    s.strSrcAddr.sin_addr.s_addr = htonl(g_src);
    s.strSrcAddr.sin_port = htons(PT_LINK_UC_PORT);
    s.iSrcAddrLen = sizeof s.strSrcAddr;
    memcpy(s.aucPkt, d.data(), d.size());
    s.iPktLen = static_cast<int32_t>(d.size());
    return s;
}

void BM_LinkReceive(benchmark::State &state) {
    size_t size = static_cast<size_t>(state.range(0));
    // datagrams of distinct sequence numbers: each is new to the window
    std::vector<PtRxBuffer> slots;
    for (uint16_t s = 1; s <= 1024; ++s) slots.push_back(Slot(Command(size, s)));
    for (size_t i = 0; i < 256; ++i) {  // fill the window
        PtRxBuffer s = slots[i];
        ptPktRxProcessPkt(&s);
        DrainAppMain();
    }
    size_t i = 256;
    PtRxBuffer work;
    for (auto _ : state) {
        work = slots[i];  // the slot as recvfrom leaves it
        benchmark::DoNotOptimize(ptPktRxProcessPkt(&work));
        if (++i == slots.size()) i = 0;
        if ((i & 7) == 0) {
            state.PauseTiming();
            DrainAppMain();
            state.ResumeTiming();
        }
    }
    DrainAppMain();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_KernelCrossing(benchmark::State &state) {
    size_t size = static_cast<size_t>(state.range(0));
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{}, sb{};
    sa.sin_family = sb.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(g_src);
    sb.sin_addr.s_addr = htonl(g_dst);
    bind(a, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    bind(b, reinterpret_cast<sockaddr *>(&sb), sizeof sb);
    socklen_t len = sizeof sb;
    getsockname(b, reinterpret_cast<sockaddr *>(&sb), &len);
    std::vector<uint8_t> d = Command(size, 1);
    uint8_t buf[PT_PKT_MAX_LEN];
    for (auto _ : state) {
        sendto(a, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&sb), sizeof sb);
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        benchmark::DoNotOptimize(recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl));
    }
    close(a);
    close(b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_LinkReceive)->Arg(14)->Arg(1020);
BENCHMARK(BM_KernelCrossing)->Arg(14)->Arg(1020);

}  // namespace

int main(int argc, char **argv) {
    std::string why = tg_test::enter_link_netns();
    if (why.empty()) {
        g_src = tg_test::kLinkHcumIp;
        g_dst = tg_test::kLinkBoardIp;
    } else {
        printf("on the host's loopback (%s)\n", why.c_str());
    }
    static const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    tg_test::set_board_identity(g_dst, mac);
    ptTmrSetMSleepHook(NoSleep);
    ptKTSProtSetThreadless(1);
    ptKTSProtSetSocketless(1);
    if (ptKTSProtInitialize(0) != 0) {
        fprintf(stderr, "the link does not start\n");
        return 1;
    }
    g_appMain = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 0);
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter reporter({{"BM_LinkReceive/14", "BM_KernelCrossing/14", "link / kernel crossing at 14 bytes", 1.0},
                                      {"BM_LinkReceive/1020", "BM_KernelCrossing/1020",
                                       "link / kernel crossing at 1020 bytes", 1.5}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    ptKTSProtTerminate();
    return 0;
}
