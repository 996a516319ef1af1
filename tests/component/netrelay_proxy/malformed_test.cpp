// Malformed SIP datagrams built by scapy (an independent packet builder),
// one pcap per case: each straight to the SIP path for its result, then
// through eth0's receive path (where the fragments of one are
// reassembled), forwarding what the table says and nothing else.
#include "tests/component/netrelay_proxy/proxy_path_fixture.h"

#include <linux/netfilter_ipv4.h>
#undef min
#undef max

namespace proxy_path {
namespace {

class MalformedSip : public ProxyPath {
protected:
    void SetUp() override {
        ProxyPath::SetUp();
        Kit::SipCli(srv_, kCliIp, kSip);
        MediaOn();
        // The fixture's own MACs, addresses and port go to the script, so the frames in the pcaps
        // fit the tables filled above. A failed run stops here and names the package the script
        // needs.
        ASSERT_TRUE(relay_test::run_scapy(
            TG_PROXY_TEST_DIR "/malformed_sip.py",
            {"eth0=" + tg_test::mac_text(relay_test::kEth0Mac), "cli=" + tg_test::mac_text(kCliMac),
             "srv=" + tg_test::mac_text(kSrvMac), "proxy=" + tg_test::ip_text(kProxyIp),
             "media=" + tg_test::ip_text(kMediaIp), "cli_ip=" + tg_test::ip_text(kCliIp),
             "srv_ip=" + tg_test::ip_text(kSrvIp), "port=" + std::to_string(kSip)}))
            << "python3-scapy";
    }
};

// The value is none of the results the other rows expect (0, -1, -100), so it can share their
// column as a marker.
constexpr int kFragments = 1;   // no single frame to hand to the path

TEST_F(MalformedSip, EachGetsItsResultAndOnlyWhatIsWholeIsForwarded) {
    // The header line complete with its CRLF; finding it in the forwarded payload shows that no
    // character of the longest accepted Call-ID was cut.
    const std::string cid259 = "Call-ID: " + std::string(259, 'c') + "\r\n";
    // 259 characters pass and 260 are refused, so the two rows hold the limit from both sides. A
    // null trace means that no text is checked for that row.
    const struct {
        const char *pcap;
        int result;
        size_t forwarded;   // by each of the two ways in
        const char *trace;
    } rows[] = {
        {"callid_259", 0, 1, "alloc new session"},
        {"callid_260", -1, 0, "no tag, _cid->len=0, _ftag->len=0, _cseq->method=0"},
        {"callid_4000", kFragments, 0, "no tag, _cid->len=0, _ftag->len=0, _cseq->method=0"},
        {"from_tag_last", -1, 0, "_ftag->len=0"},
        {"to_tag_last", 0, 1, "alloc new session"},
        {"server_to_tag_last", 0, 1, "alloc new session"},
        {"content_length_huge", -100, 0, "check client registry2"},
        {"hwaddr_ipv4_last", -100, 0, nullptr},
        {"udp_checksum_bad", -100, 0, nullptr},
        {"udp_checksum_zero", 0, 1, "alloc new session"},
    };
    // A running total, because the sessions of earlier rows stay in the server's table: 1 after
    // callid_259, 2 after to_tag_last, 4 at the end.
    unsigned sessions = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pcap);
        const std::vector<Bytes> frames = tg_test::read_pcap(std::string(r.pcap) + ".pcap");
        ASSERT_FALSE(frames.empty());
        // Holds both ways: the fragment row must have several frames, and every other row exactly
        // one, which is the one handed to Signal below.
        ASSERT_EQ(r.result == kFragments, frames.size() > 1);
        if (r.result != kFragments) {
            EXPECT_EQ(r.result, Signal(frames[0]));
            // Taking the log also empties it, so the count after the receive path starts from zero
            // again.
            auto sent = Sent();
            ASSERT_EQ(r.forwarded, sent.size());
            if (r.forwarded) {
                EXPECT_TRUE(sent[0].udp_sum_ok);
            }
            if (std::string(r.pcap) == "callid_259") {
                EXPECT_NE(std::string::npos, std::string(sent[0].payload.begin(), sent[0].payload.end()).find(cid259))
                    << "the Call-ID whole";
            }
        }
        // For a forwarded row this is the same message a second time. It is sent on again, but
        // must find the session made by the direct call.
        for (const Bytes &f : frames) Rx(f);
        Sync();
        EXPECT_EQ(r.forwarded, Sent().size()) << "through the receive path";
        // Reading drains the trace, so each row sees only the text of its own two passes.
        const std::string t = Trace();
        if (r.trace) {
            EXPECT_NE(std::string::npos, t.find(r.trace)) << t;
        }
        // Added once although the frame was forwarded twice, since the repeat may not open a
        // second session.
        sessions += r.forwarded;
        EXPECT_EQ(sessions, srv_->nses) << "a session for each forwarded call, once";
        EXPECT_EQ(0, kf_lock_violations() + kf_memory_errors() + kf_might_sleep_violations()) << "no facade fault";
    }
    EXPECT_TRUE(list_empty(&_proxy_medhd.hwaddrs)) << "no cache entry from an unreadable address";
    EXPECT_EQ(nullptr, prx_sipcli_target(srv_, kCliIp, kSip + 2)) << "no client of a maximum out of range";
}

}  // namespace
}  // namespace proxy_path
