#ifndef TESTS_COMPONENT_NETRELAY_PROXY_PROXY_PATH_FIXTURE_H
#define TESTS_COMPONENT_NETRELAY_PROXY_PROXY_PATH_FIXTURE_H
// The module loaded with the signalling proxy on at 192.0.2.1 (eth0 holds
// 192.0.2.1/24, so its network may register) and one SIP server,
// 198.51.100.20:5060; the media proxy, when a test switches it on, at
// 192.0.2.2:5060.  The tables are filled directly, as the commands will.
// Packets go in through eth0's receive path, or straight to an entry
// point for its result; what leaves is read from eth0's log.
#include <array>
#include <string>
#include <vector>

#include "tests/component/netrelay/relay_fixture.h"
#include "tests/support/proxy_tables_kit.h"
#include "tests/support/received_skb.h"

#include "netrelay/if_path.h"
#undef min
#undef max
#undef current

namespace proxy_path {

using tg_test::Bytes;
using tg_test::ip4;

constexpr u32 kProxyIp = ip4(192, 0, 2, 1);
constexpr u32 kMediaIp = ip4(192, 0, 2, 2);
constexpr u32 kCliIp = ip4(192, 0, 2, 10);
constexpr u32 kCli2Ip = ip4(192, 0, 2, 11);
constexpr u32 kSrvIp = ip4(198, 51, 100, 20);
constexpr u32 kFarIp = ip4(203, 0, 113, 5);      // routed through the gateway
constexpr u32 kGateway = ip4(192, 0, 2, 254);
constexpr u8 kCliMac[6] = {0x02, 0xc1, 0, 0, 0, 0x10};
constexpr u8 kCli2Mac[6] = {0x02, 0xc1, 0, 0, 0, 0x11};
constexpr u8 kSrvMac[6] = {0x02, 0x5e, 0, 0, 0, 0x20};
constexpr u8 kGwMac[6] = {0x02, 0x6a, 0, 0, 0, 0xfe};
constexpr u16 kSip = 5060;

// The records the commands make, for suites that load the module.
struct Kit : proxy_test::ProxyTables {
    using ProxyTables::Cap;
    using ProxyTables::Server;
    using ProxyTables::SipCli;
    using ProxyTables::TcpCli;
    using ProxyTables::TcpTable;
    using ProxyTables::Val;
    void TestBody() override {}
};

inline std::array<u8, 6> Mac(const u8 m[6]) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

// A SIP message: its lines joined with CRLF, a blank line after them.
std::string Sip(const std::vector<std::string> &lines);
// A request or response of a dialog: Call-ID, tags ("" = none), CSeq.
std::string Msg(const std::string &first, const std::string &cid, const std::string &ftag, const std::string &ttag,
                unsigned cseq, const std::string &method, const std::string &body = "");

class ProxyPath : public relay_test::RelayTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A UDP frame from a host of the LAN (its MAC) or from the server.
    static Bytes Udp(u32 src, u16 sport, u32 dst, u16 dport, const std::string &payload, const u8 *smac = nullptr);
    // The frame through eth0's receive path: the facade's verdict.
    int Rx(const Bytes &frame) { return kf_net_rx(eth0_, frame.data(), frame.size()); }
    // The frame straight to the SIP path at a hook: its result; the packet
    // is freed unless the path consumed it.
    int Signal(const Bytes &frame, unsigned hook = 0 /* NF_IP_PRE_ROUTING */);
    int Media(const Bytes &frame);
    // The frame straight to an entry point at a hook, as Signal.
    int Offer(const Bytes &frame, unsigned hook, int (*entry)(sk_buff *, nf_ifh *));
    // What eth0 sent since the last look, taken apart.
    std::vector<tg_test::Frame> Sent();
    // The trace text since the last look.
    std::string Trace() { return proc("proxy_trace"); }
    // The processor taken and given back: what the module's threads (the
    // expiry thread, a TAP's) did to the tables before is seen after.
    static void Sync();
    // The clock on by ticks, and the expiry thread's passes made.
    static void Advance(u32 ticks);
    // An expiry pass as the thread makes it (masked).
    static void Expire(prx_sigsvr *svr);
    static void ExpireCache();
    // The media proxy on at 192.0.2.2:5060; second: its second address has a MAC.
    static void MediaOn(bool second = false);

    prx_sigsvr *srv_ = nullptr;
    size_t skbs_ = 0;
};

}  // namespace proxy_path
#endif
