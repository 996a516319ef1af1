// The board's D-channel capture (link type 177, LINUX_LAPD) read by tshark:
// what the board sends decodes cleanly, with the C/R and P/F bits a LAPD
// entity on either side of the line expects.
#include <set>

#include "tests/component/lapd/lapd_line_fixture.h"
#include "tests/support/tshark.h"

namespace lapd_line {
namespace {

using namespace q921;

constexpr char kPcap[] = "lapd.pcap";

std::string tshark_out(const std::vector<std::string> &args) {
    std::string out;
    EXPECT_TRUE(tg_test::tshark(kPcap, args, &out));
    return out;
}

class LapdCapture : public LapdLine, public testing::WithParamInterface<bool> {
protected:
    bool network_side() const override { return GetParam(); }
};

// Establishment and the far end's release, the board on either side.
TEST_P(LapdCapture, EstablishmentBitsAsTsharkReadsThem) {
    if (!tg_test::tshark_usable(kPcap)) GTEST_SKIP() << "tshark is not installed (or cannot run)";
    establish();
    line->dch(u_frame(peer_side(), true, DISC, true));
    run_ms(12);
    ASSERT_EQ(std::vector<Bytes>{u_frame(board(), false, UA, true)}, out());
    ASSERT_EQ(LAPD_TEI_ASS, state());
    // lapd.cr, then P of a command or F of a response
    const std::string user = "0\t1\t\n"   // SABME from the user
                             "0\t\t1\n"   // UA from the network
                             "1\t1\t\n"   // DISC from the network
                             "1\t\t1\n";  // UA from the user
    const std::string network = "1\t1\t\n"  // SABME from the network
                                "1\t\t1\n"  // UA from the user
                                "0\t1\t\n"  // DISC from the user
                                "0\t\t1\n"; // UA from the network
    EXPECT_EQ(network_side() ? network : user,
              tshark_out({"-T", "fields", "-e", "lapd.cr", "-e", "lapd.control.p", "-e", "lapd.control.f"}));
    EXPECT_EQ("", tshark_out({"-Y", "_ws.malformed"}));
}

INSTANTIATE_TEST_SUITE_P(Sides, LapdCapture, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Network" : "User"; });

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

// A busy exchange with frames malformed on purpose: only those are
// malformed in tshark's reading.
TEST_F(LapdLine, CaptureHasNoMalformedFrameButTheDeliberateOnes) {
    if (!tg_test::tshark_usable(kPcap)) GTEST_SKIP() << "tshark is not installed (or cannot run)";
    establish();
    const Bytes setup = {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3,
                         0x18, 0x03, 0xA9, 0x83, 0x81, 0x70, 0x04, 0x81, 0x31, 0x32, 0x33};
    const Bytes proceeding = {0x08, 0x02, 0x80, 0x01, 0x02, 0x18, 0x03, 0xA9, 0x83, 0x81};
    isdn_test::l3_double_request(DL_DATA_REQ, setup);
    run_ms(15);
    line->dch(i_frame(kNetwork, 0, 1, true, proceeding));
    line->dch(s_frame(kNetwork, true, RR, 1, true));
    line->dch(u_frame(kNetwork, true, UI, false, {0x08, 0x01, 0x00, 0x7B}, 0, 127));
    line->dch(u_frame(kNetwork, true, XID, false, {0x82, 0x80, 0x00}));
    run_ms(12);
    // on purpose: too short, an RR of 5 bytes, then two overlong frames
    const std::vector<Bytes> bad = {{0x02, 0x01},
                                    {0x02, 0x01, 0x01, 0x02, 0x00},
                                    i_frame(kNetwork, 1, 1, false, pattern(266, 1)),
                                    i_frame(kNetwork, 1, 1, false, pattern(516, 2))};
    for (const Bytes &f : bad) {
        line->dch(f);
        run_ms(12);
        line->dch(u_frame(kNetwork, false, UA, true));  // whatever the board re-established
        run_ms(12);
    }
    line->dch(u_frame(kNetwork, true, DISC, true));
    run_ms(12);
    EXPECT_EQ(LAPD_TEI_ASS, state());

    // frame.len is the LAPD frame's own (the first: a SABME)
    EXPECT_EQ("3\n", tshark_out({"-c", "1", "-T", "fields", "-e", "frame.len"}));
    std::set<unsigned> allowed;
    for (const Bytes &f : bad) allowed.insert(static_cast<unsigned>(f.size()));
    const std::string lens = tshark_out({"-Y", "_ws.malformed", "-T", "fields", "-e", "frame.len"});
    size_t at = 0;
    for (size_t nl; (nl = lens.find('\n', at)) != std::string::npos; at = nl + 1) {
        const unsigned len = static_cast<unsigned>(std::stoul(lens.substr(at, nl - at)));
        EXPECT_TRUE(allowed.count(len)) << "malformed frame of " << len << " bytes";
    }
    EXPECT_EQ(1u, tg_test::tshark_lines(tshark_out({"-Y", "q931.message_type == 0x05"})));
    EXPECT_EQ(1u, tg_test::tshark_lines(tshark_out({"-Y", "q931.message_type == 0x02"})));
}

}  // namespace
}  // namespace lapd_line
