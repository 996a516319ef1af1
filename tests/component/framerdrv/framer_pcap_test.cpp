// The line's LAPD capture, decoded by tshark.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/component/framerdrv/framer_fixture.h"
#include "tests/support/tshark.h"

namespace {

std::string filter(const char *display_filter) {
    std::string out;
    EXPECT_TRUE(tg_test::tshark("lapd.pcap", {"-Y", display_filter}, &out)) << display_filter;
    return out;
}

class FramerCapture : public FramerTest {
protected:
    void configure(hw_config &cfg) override {
        unlink("lapd.pcap");  // a capture is appended to: each test starts its own
        cfg.pcap_path = "lapd.pcap";
    }
};

// The board is the user side: its commands carry C/R 0, the network's 1.
const Bytes kSabme = {0x00, 0x01, 0x7F};
const Bytes kUa = {0x00, 0x01, 0x73};
const Bytes kSetup = {0x00, 0x01, 0x00, 0x00,  // I, N(S)=0 N(R)=0
                      0x08, 0x02, 0x00, 0x01, 0x05,  // Q.931 SETUP, call reference 1
                      0x04, 0x03, 0x80, 0x90, 0xA3,  // bearer capability: speech, A-law
                      0x18, 0x03, 0xA9, 0x83, 0x81,  // channel identification: B1
                      0x70, 0x04, 0x81, 0x31, 0x32, 0x33};  // called party number 123
const Bytes kRrNet = {0x00, 0x01, 0x01, 0x02};
const Bytes kCallProc = {0x02, 0x01, 0x00, 0x02,
                         0x08, 0x02, 0x80, 0x01, 0x02,  // CALL PROCEEDING
                         0x18, 0x03, 0xA9, 0x83, 0x81};
const Bytes kRrUser = {0x02, 0x01, 0x01, 0x02};

TEST_F(FramerCapture, LapdExchangeDecodesWithoutMalformedFrames) {
    program();
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, kSabme), 0);
    peer_->dch(kUa);
    pump();
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, kSetup), 0);
    peer_->dch(kRrNet);
    peer_->dch_bad_crc(pattern(30, 1));   // never seen by LAPD: kept out
    peer_->dch_abort(pattern(12, 2));
    peer_->dch(kCallProc);
    pump();
    ASSERT_EQ(write_frame(PEB_WR_DCH_FRAME, kRrUser), 0);
    pump();
    EXPECT_EQ(peer_->frames(E1_REC_DCH_FRAME), (std::vector<Bytes>{kSabme, kSetup, kRrUser}));
    Rx rx;
    std::vector<Bytes> in;
    while (read_frame(PEB_RD_DCH_FRAME, &rx)) in.push_back(rx.data);
    EXPECT_EQ(in, (std::vector<Bytes>{kUa, kRrNet, kCallProc}));

    struct stat st;
    ASSERT_EQ(stat("lapd.pcap", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(size_t(st.st_size), 24 + 6 * 32 + kSabme.size() + kUa.size() + kSetup.size() + kRrNet.size() +
                                      kCallProc.size() + kRrUser.size());

    if (!tg_test::tshark_usable("lapd.pcap")) GTEST_SKIP() << "tshark is not installed (or cannot run)";
    EXPECT_EQ(tg_test::tshark_lines(filter("lapd or q931")), 6u);
    EXPECT_EQ(filter("_ws.malformed"), "");
    EXPECT_EQ(tg_test::tshark_lines(filter("q931.message_type == 0x05")), 1u) << "SETUP";
    EXPECT_EQ(tg_test::tshark_lines(filter("q931.message_type == 0x02")), 1u) << "CALL PROCEEDING";
    // direction and side in the pseudo-header make SABME a command, UA a response
    EXPECT_EQ(tg_test::tshark_lines(filter("lapd.control.u_modifier_cmd")), 1u);
    EXPECT_EQ(tg_test::tshark_lines(filter("lapd.control.u_modifier_resp")), 1u);
}

}  // namespace
