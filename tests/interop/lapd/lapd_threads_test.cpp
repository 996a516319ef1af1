// The board's stack in its own threads (ISDN_CreateThread), the models'
// service thread moving the line, libpri on --listen in real time: the
// link comes up and ten messages go each way.  Built for ThreadSanitizer;
// what it checks does not depend on how the threads interleave.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "isdn/common/isdn_common.h"
#include "isdn/common/isdn_hooks.h"
#include "isdn/common/isdn_internal.h"
#include "tests/interop/lapd/lapd_interop_fixture.h"

namespace lapd_interop {
namespace {

constexpr int kEach = 10;

// Layer 3 in layer3_main's thread: asks for the data link on PH_AI, sends
// its ten STATUS ENQUIRYs once told to, counts what comes.  The test tells
// it once both ends have the link and the board's own request is
// confirmed: while libpri still awaits the UA to a SABME of its own that
// crossed the board's, it takes no I frame, and its next SABME resets the
// link with the board's frames unacknowledged; and a request that comes
// after libpri's SABME has brought the link up re-establishes it, which
// drops what either side had queued.
std::atomic<int> g_answers{0}, g_restarts{0};
std::atomic<uint8_t> g_link_up{0}, g_send{0}, g_sent{0};

void put(uint8_t type, const Bytes &data) {
    COM_MAILBOX m{};
    m.type = type;
    m.len = uint32_t(data.size());
    std::copy(data.begin(), data.end(), m.data);
    COM_AddQ(&L3TOL2Q, &m, m.len);
}

void layer3_pass() {
    COM_MAILBOX m;
    while (COM_CheckQ(&L2TOL3Q)) {
        if (!COM_DeleteQ(&L2TOL3Q, &m)) continue;
        if (m.type == PH_AI) put(DL_EST_REQ, {});
        if (m.type == DL_EST_CONF) g_link_up.store(1);
        if (m.type == DL_DATA_IND && m.len > 4) {
            if (m.data[4] == 0x5A) ++g_answers;
            if (m.data[4] == 0x46) ++g_restarts;
        }
    }
    if (g_send.load() && !g_sent.exchange(1))
        for (int i = 1; i <= kEach; ++i) put(DL_DATA_REQ, status_enquiry(uint8_t(i)));
}

TEST(LapdThreads, LinkUpAndTenMessagesEachWay) {
    tg_test_fresh_board();
    g_answers = 0;
    g_restarts = 0;
    g_link_up = 0;
    g_send = 0;
    g_sent = 0;
    tg_test::NtPeerOptions p;
    p.listen = "nt.sock";
    p.real_clock = true;
    tg_test::NtPeer peer(p);
    ASSERT_TRUE(peer.ok());
    tg_test::LapdBoardOptions o;
    o.line_path = "nt.sock";
    o.service_thread = true;
    ASSERT_TRUE(tg_test::lapd_board_start(o));
    g_isdn_hooks.layer3_pass = layer3_pass;
    ISDN_CreateThread();
    tg_test::lapd_board_line_start();

    EXPECT_TRUE(peer.wait_for([&] { return !peer.events("DCHAN_UP").empty() && g_link_up.load(); }));
    g_send.store(1);
    for (int ch = 1; ch <= kEach; ++ch) peer.command("reset " + std::to_string(ch));
    EXPECT_TRUE(peer.wait_for([] { return g_answers.load() == kEach && g_restarts.load() == kEach; }, 20000))
        << g_answers.load() << " answers, " << g_restarts.load() << " restarts";
    size_t enquiries = 0;
    for (const Bytes &f : peer.frames("to-peer")) enquiries += f.size() == 9 && f[8] == 0x75;
    EXPECT_GE(enquiries, size_t(kEach)) << "libpri got the ten (some perhaps twice, after a T200)";

    isdn::stop_threads();
    EXPECT_EQ(kEach, g_answers.load()) << "each once";
    EXPECT_EQ(kEach, g_restarts.load());
    EXPECT_TRUE(peer.finish());
    tg_test::lapd_board_stop();
}

}  // namespace
}  // namespace lapd_interop
