// The command builders: golden host-form bytes of every builder family as
// the library hands them to its adapter (goldens worked out by hand from
// the command layouts), the refusals that send nothing, the DSP's view of
// a few as the model logs them, the way back (a sent command recorded
// into a parameter block), and the builders that end the program on a
// broken precondition.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "main/gw_mdio.h"
#include "tests/support/capture.h"
#include "tests/support/dsp_capture.h"
#include "tests/support/dsp_pcap.h"
#include "tests/support/net_frames.h"
#include "tests/support/tshark.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Bytes;
using tg_test::hex;
using tg_test::unhex;

// The goldens show this value as byte 1 of a normal command and as byte 0 of a boot command. One
// table can expect 5a row after row because building a command does not move the channel's index.
// The data indication is an exception, with 00 in that byte.
constexpr uint8_t kIndex = 0x5A;
constexpr uint16_t kSup = VCORE_SUPVSR_CHANNEL;

// One builder call and what it hands over: the whole fifo (closing bytes
// included), or nothing when it refuses.
struct Golden {
    const char *what;
    // Runs when run() reaches the row, not when the table is built, so whatever it captures by
    // reference must outlive the call to run().
    std::function<int()> build;
    int rc;
    // Written as hex bytes. The bars only group them for the reader and stand for no byte, since
    // the text goes through unhex before it is compared.
    const char *fifo;          // "" when nothing goes out
    // The default 0 is the channel the commands of conn_ go out on, although conn_ was opened with
    // the number 7. The fax connection opened as 8 goes out on 1, and commands for the device on
    // kSup.
    uint16_t param2 = 0;       // the message's channel
    uint16_t msg_id = GTL_MSG_FIFO;
};

// Fixture that opens one connection, pins the sequence index of that connection and of the
// supervisor, and then catches outgoing messages before they reach the adapter. The tests hand
// builder calls to run() when they have a table of goldens, or to built() when they want the bytes
// themselves. Tests that need the DSP model to see a command switch forwarding back on.
class Builders : public tg_test::VcoreFixture {
protected:
    Builders() { frame_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone. Without this
        // check the lines below would go on to use a device that never came up.
        if (HasFatalFailure()) return;
        conn_ = open_channel(7);
        ASSERT_NE(nullptr, conn_);
        sup_ = supervisor();
        // Opening a connection sends commands of its own and leaves the indexes wherever those
        // took them. They are therefore pinned after the open, for both channels, or byte 1 of the
        // goldens could not be known in advance.
        set_index(conn_);
        set_index(sup_);
        // The capture starts after the channel is open because opening has to get through to the
        // DSP model. From here on messages are recorded and go no further, so commands that make
        // no sense to a real device can be built freely.
        cap_.emplace();
        cap_->forward(false);
    }
    void TearDown() override {
        // The capture goes first, so that whatever the base class sends while shutting down takes
        // the normal route again. The three globals outlive the fixture and must return to their
        // resting values. 0xFFFF is the value that means no VLAN tag, and with it the priority is
        // ignored.
        cap_.reset();
        g_ucDSCP = 0;
        g_wVlanTag = 0xFFFF;
        g_oPriorityTag = 0;
        VcoreFixture::TearDown();
    }
    static void set_index(SVapiChnl *c) {
        // The index is written under the channel's own semaphore, because the library's threads
        // may use the same channel while the test sets it.
        UT_SemWait(c->pstSemSeqIndex, UT_WAIT_FOREVER);
        c->ucSeqIndex = kIndex;
        UT_SemPost(c->pstSemSeqIndex);
    }
    // Runs the rows in order. A row with an empty golden must return its code and send nothing.
    // Any other row must send exactly one message, whose bytes, channel and message id all match.
    // The ASSERT on the count leaves run() itself, so a row that sends no message or two ends the
    // table and the rows after it are not tried.
    void run(const std::vector<Golden> &table) {
        for (const Golden &g : table) {
            SCOPED_TRACE(g.what);
            // Empties the capture, so that a message left from an earlier step is not counted as
            // this row's.
            cap_->take();
            EXPECT_EQ(g.rc, g.build());
            const auto sent = cap_->take();
            if (!*g.fifo) {
                EXPECT_TRUE(sent.empty());
                continue;
            }
            ASSERT_EQ(1u, sent.size());
            // Both sides are turned into text by the same function, so spacing in the golden does
            // not matter and a failure prints readable bytes.
            EXPECT_EQ(hex(unhex(g.fifo)), hex(sent[0].fifo));
            EXPECT_EQ(g.param2, sent[0].param2);
            EXPECT_EQ(g.msg_id, sent[0].msg_id);
            // param1 is the byte count of the whole fifo, fill and closing bytes included. For the
            // create command that is 12 + 4 = 16, while the length byte inside the command says
            // 12.
            EXPECT_EQ(sent[0].fifo.size(), sent[0].param1);
        }
    }
    // the fifo of the next (only) message a builder hands over
    Bytes built(const std::function<int()> &build) {
        // Returns an empty vector when the builder sent no message or more than one. Callers must
        // check the size before they index or slice the result.
        cap_->take();
        EXPECT_EQ(SUCCESS, build());
        const auto sent = cap_->take();
        return sent.size() == 1 ? sent[0].fifo : Bytes{};
    }
    // Reads the pointer anew at each call. While a test has another block hooked into
    // conn_->pvChnlParams this yields that other block, so a reference to the original must be
    // taken before the swap.
    SVoipParams &voip() { return *static_cast<SVoipParams *>(conn_->pvChnlParams); }
    // the device 192.0.2.10, the connection's far end 198.51.100.7:5004 from port 8002
    void give_addresses() {
        // The addresses are copied byte by byte and the ports go through htons, so all of them lie
        // in network order as the header template needs. They show up in the IP goldens as c0 00
        // 02 0a, c6 33 64 07, 1f 42 (8002) and 13 8c (5004).
        const uint8_t dev_ip[4] = {192, 0, 2, 10}, far_ip[4] = {198, 51, 100, 7};
        memcpy(&dev_->uiDevIpAddr, dev_ip, 4);
        memcpy(&conn_->uiDestIpAddr, far_ip, 4);
        conn_->usSrcUdpPort = htons(8002);
        conn_->usDestUdpPort = htons(5004);
    }

    SVapiChnl *conn_ = nullptr;
    SVapiChnl *sup_ = nullptr;
    std::optional<tg_test::SentCapture> cap_;
};

// Argument order is the operation word, then the RTP header fields version, padding, extension,
// source count, payload type and SSRC, then up to two contributing sources. A source that is not
// given stays 0.
SVopena vopena(uint32_t op, uint32_t v, uint32_t p, uint32_t x, uint32_t cc, uint32_t pt, uint32_t ssrc,
               uint32_t c1 = 0, uint32_t c2 = 0) {
    return SVopena{op, v, p, x, cc, pt, ssrc, {c1, c2}};
}

TEST_F(Builders, ChannelAndVoiceOptions) {
    // With operation 0 the command ends after its first word: 8 bytes of head plus 2 makes the
    // length 0a. With operation 1 the RTP header follows, 12 bytes plus 4 per source, so the
    // length becomes 22, 26 or 30 for none, one or two sources.
    const SVopena off = vopena(0, 2, 0, 0, 0, 0, 0);
    // 258 is 0x0102 and goes out as 00 00 01 02. The RTP header keeps network byte order inside a
    // command whose ordinary words are low byte first.
    const SVopena on = vopena(1, 2, 0, 0, 0, 0, 258);
    // The first header byte packs V, P, X and CC: 2 << 6, 1 << 5, 1 << 4 and 2 give b2. The byte
    // after it is payload type 18, or 12 in hex, with the marker bit clear.
    const SVopena two = vopena(1, 2, 1, 1, 2, 18, 0x12345678, 0x01020304, 0xA0B0C0D0);
    const SVopena one = vopena(1, 2, 0, 0, 1, 0, 0x12345678, 0x11223344);
    auto vo = [this](SVopena v) { return [this, v] { return VCORE_VoipVopena(conn_, &v, nullptr); }; };
    // The copy of the channel's options is taken when the row runs and only the copy is changed,
    // so rows do not affect one another. The defaults give word 1 as 0x143b, with the interval 20
    // in its high byte; 5 to 200 is accepted there. Some one-bit fields are masked instead of
    // refused: bit 3 set to 2 becomes 0 and turns 3b into 33. The length stays 14 even with a
    // fourth word, which travels in the two fill bytes.
    auto vce = [this](std::function<void(SVceOpt &)> change) {
        return [this, change] {
            SVceOpt o = voip().stVceOpt;
            change(o);
            return VCORE_VoipVceopt(conn_, &o, nullptr);
        };
    };
    auto echo = [this](std::function<void(SEchoCan &)> change) {
        return [this, change] {
            SEchoCan e = voip().stEchoCan;
            change(e);
            return VCORE_VoipEchoCancel(conn_, &e, nullptr);
        };
    };
    // An index of -1 leaves the defaults as they are. The row names count from 1, so "u16 4" is
    // ausParam[3]. That value is accepted at 1000, sent as e8 03, and refused at 999.
    auto jb = [this](int i, uint16_t v) {
        return [this, i, v] {
            SJbOpt j = voip().stJbOpt;
            if (i >= 0) j.ausParam[i] = v;
            return VCORE_VoipJbopt(conn_, &j, nullptr);
        };
    };
    // The gains go out as signed 16-bit words, low byte first: -140 is 0xff74 and is sent as 74
    // ff, and 60 as 3c 00. One step outside either end, -141 or 61, is refused.
    auto gain = [this](int32_t a, int32_t b) {
        return [this, a, b] {
            SGainOpt g{a, b};
            return VCORE_VoipDgain(conn_, &g, nullptr);
        };
    };
    // The six bytes become bits 5 down to 0 of one word, so {1, 1, 0, 0, 0, 0} gives 30. Bytes 0
    // and 1 are cut to their lowest bit: 3 counts as 1 and 0xFE as 0, which together with bytes 2
    // and 4 gives 2a. Byte 2 is checked instead, and a 2 there is refused.
    auto dtmf = [this](SDtmfOpt d) { return [this, d] { return VCORE_VoipDtmfOpt(conn_, &d, nullptr); }; };
    const int bad = VAPI_ERR_INVALID_PARAM;
    // A command is a length byte, the index, two bytes of class and type, the function code low
    // byte first, two zero bytes and then the parameter words. The length leaves out the fill up
    // to a multiple of four and the four closing zeros: create says 0c for 8 + 4, and VOPENA off
    // says 0a and has two bytes of fill. In the loopback rows 9 is accepted and sent as 0, and 5
    // adds the other channel as a second word, while 3 does not.
    run({
        {"create", [this] { return VCORE_CreateChannel(sup_, 2, 5); }, SUCCESS,
         "0c 5a 00 06 10 00 00 00 02 00 05 00 | 00 00 00 00", kSup},
        {"create, no channel", [] { return VCORE_CreateChannel(nullptr, 2, 5); }, bad, ""},
        {"destroy", [this] { return VCORE_DestroyChannel(sup_, 7); }, SUCCESS,
         "0a 5a 00 06 11 00 00 00 07 00 00 00 | 00 00 00 00", kSup},
        {"VOPENA off", vo(off), SUCCESS, "0a 5a 00 02 00 80 00 00 00 00 00 00 | 00 00 00 00"},
        {"VOPENA on, SSRC 258", vo(on), SUCCESS,
         "16 5a 00 02 00 80 00 00 01 00 80 00 00 00 00 00 00 00 00 00 01 02 00 00 | 00 00 00 00"},
        {"VOPENA on, one source", vo(one), SUCCESS,
         "1a 5a 00 02 00 80 00 00 01 00 81 00 00 00 00 00 00 00 12 34 56 78 11 22 33 44 00 00 | 00 00 00 00"},
        {"VOPENA on, two sources, P X PT 18", vo(two), SUCCESS,
         "1e 5a 00 02 00 80 00 00 01 00 b2 12 00 00 00 00 00 00 12 34 56 78 01 02 03 04 a0 b0 c0 d0 00 00 |"
         " 00 00 00 00"},
        {"VOPENA 2 carries no header", vo(vopena(2, 9, 9, 9, 9, 999, 1)), SUCCESS,
         "0a 5a 00 02 00 80 00 00 02 00 00 00 | 00 00 00 00"},
        {"VOPENA 10 carries no header", vo(vopena(10, 9, 9, 9, 9, 999, 1)), SUCCESS,
         "0a 5a 00 02 00 80 00 00 0a 00 00 00 | 00 00 00 00"},
        {"VOPENA 11", vo(vopena(11, 2, 0, 0, 0, 0, 0)), bad, ""},
        {"VOPENA V 4", vo(vopena(1, 4, 0, 0, 0, 0, 0)), bad, ""},
        {"VOPENA P 2", vo(vopena(1, 2, 2, 0, 0, 0, 0)), bad, ""},
        {"VOPENA X 2", vo(vopena(1, 2, 0, 2, 0, 0, 0)), bad, ""},
        {"VOPENA CC 3", vo(vopena(1, 2, 0, 0, 3, 0, 0)), bad, ""},
        {"VOPENA PT 128", vo(vopena(1, 2, 0, 0, 0, 128, 0)), bad, ""},
        {"VOPENA 3 checks the header", vo(vopena(3, 2, 0, 0, 3, 0, 0)), bad, ""},
        {"VCEOPT defaults", vce([](SVceOpt &) {}), SUCCESS,
         "0e 5a 00 02 01 80 00 00 3b 14 00 7c 04 00 00 00 | 00 00 00 00"},
        {"VCEOPT fourth word in the fill", vce([](SVceOpt &o) { o.aucW4[0] = 0x12, o.aucW4[1] = 0x34; }),
         SUCCESS, "0e 5a 00 02 01 80 00 00 3b 14 00 7c 04 00 34 12 | 00 00 00 00"},
        {"VCEOPT interval 5", vce([](SVceOpt &o) { o.ucW1Bits15_8 = 5; }), SUCCESS,
         "0e 5a 00 02 01 80 00 00 3b 05 00 7c 04 00 00 00 | 00 00 00 00"},
        {"VCEOPT interval 200", vce([](SVceOpt &o) { o.ucW1Bits15_8 = 200; }), SUCCESS,
         "0e 5a 00 02 01 80 00 00 3b c8 00 7c 04 00 00 00 | 00 00 00 00"},
        {"VCEOPT untested bits masked", vce([](SVceOpt &o) { o.ucW1Bit3 = 2, o.ucW2Bit15 = 3, o.ucW2Bit14 = 2,
                                                              o.ucW2Bit8 = 0xFF; }),
         SUCCESS, "0e 5a 00 02 01 80 00 00 33 14 00 bd 04 00 00 00 | 00 00 00 00"},
        {"VCEOPT interval 4", vce([](SVceOpt &o) { o.ucW1Bits15_8 = 4; }), bad, ""},
        {"VCEOPT interval 201", vce([](SVceOpt &o) { o.ucW1Bits15_8 = 201; }), bad, ""},
        {"VCEOPT bits 7-6 = 4", vce([](SVceOpt &o) { o.ucW1Bits7_6 = 4; }), bad, ""},
        {"VCEOPT law 2", vce([](SVceOpt &o) { o.ucW1Bit0 = 2; }), bad, ""},
        {"VCEOPT bit 5 = 2", vce([](SVceOpt &o) { o.ucW1Bit5 = 2; }), bad, ""},
        {"VCEOPT word 2 bit 13 = 2", vce([](SVceOpt &o) { o.ucW2Bit13 = 2; }), bad, ""},
        {"VCEOPT word 2 bits 12-10 = 8", vce([](SVceOpt &o) { o.ucW2Bits12_10 = 8; }), bad, ""},
        {"VCEOPT word 2 bits 1-0 = 4", vce([](SVceOpt &o) { o.ucW2Bits1_0 = 4; }), bad, ""},
        {"ECHOCAN defaults", echo([](SEchoCan &) {}), SUCCESS, "0a 5a 00 02 06 80 00 00 87 90 00 00 | 00 00 00 00"},
        {"ECHOCAN all on, value 15",
         echo([](SEchoCan &e) {
             // All ten flags and the value 15 give 0xdfdf and not 0xffff, because bits 5 and 13
             // belong to no field and stay clear.
             e = SEchoCan{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 0};
         }),
         SUCCESS, "0a 5a 00 02 06 80 00 00 df df 00 00 | 00 00 00 00"},
        {"ECHOCAN value 2", echo([](SEchoCan &e) { e.ucBits3_0 = 2; }), bad, ""},
        {"ECHOCAN flag 2", echo([](SEchoCan &e) { e.ucBit6 = 2; }), bad, ""},
        {"RPPH",
         [this] {
             // The four bytes are paired into words with the first byte high, so 12 34 becomes
             // 0x1234 and is sent as 34 12. The five values follow as words. 63 is the largest
             // first value accepted, and the row below shows 64 refused.
             SRpphParams r{{0x12, 0x34, 0x56, 0x78}, {63, 1, 2, 3, 4}};
             return VCORE_VoipRPPH(conn_, &r);
         },
         SUCCESS, "16 5a 00 02 07 80 00 00 34 12 78 56 3f 00 01 00 02 00 03 00 04 00 00 00 | 00 00 00 00"},
        {"RPPH 64",
         [this] {
             SRpphParams r{{0, 0, 0, 0}, {64, 0, 0, 0, 0}};
             return VCORE_VoipRPPH(conn_, &r);
         },
         bad, ""},
        {"JBOPT defaults", jb(-1, 0), SUCCESS,
         "14 5a 00 02 90 80 00 00 14 00 c8 00 14 00 10 27 00 00 f4 01 | 00 00 00 00"},
        {"JBOPT u16 4 = 1000", jb(3, 1000), SUCCESS,
         "14 5a 00 02 90 80 00 00 14 00 c8 00 14 00 e8 03 00 00 f4 01 | 00 00 00 00"},
        {"JBOPT u16 4 = 999", jb(3, 999), bad, ""},
        {"JBOPT u16 1 = 201", jb(0, 201), bad, ""},
        {"JBOPT u16 5 = 2", jb(4, 2), bad, ""},
        {"JBOPT u16 6 = 501", jb(5, 501), bad, ""},
        {"DGAIN -140 60", gain(-140, 60), SUCCESS, "0c 5a 00 02 05 80 00 00 74 ff 3c 00 | 00 00 00 00"},
        {"DGAIN -141", gain(-141, 0), bad, ""},
        {"DGAIN 61", gain(0, 61), bad, ""},
        {"DTMF_OPT defaults", dtmf(SDtmfOpt{{1, 1, 0, 0, 0, 0}, {0, 0}}), SUCCESS,
         "0a 5a 00 02 02 80 00 00 30 00 00 00 | 00 00 00 00"},
        {"DTMF_OPT bytes 0-1 masked", dtmf(SDtmfOpt{{3, 0xFE, 1, 0, 1, 0}, {0, 0}}), SUCCESS,
         "0a 5a 00 02 02 80 00 00 2a 00 00 00 | 00 00 00 00"},
        {"DTMF_OPT byte 2 = 2", dtmf(SDtmfOpt{{0, 0, 2, 0, 0, 0}, {0, 0}}), bad, ""},
        {"loopback 9", [this] { return VCORE_VoIPLoopback(conn_, 7, 9); }, SUCCESS,
         "0a 5a 00 02 12 80 00 00 00 00 00 00 | 00 00 00 00"},
        {"loopback 5", [this] { return VCORE_VoIPLoopback(conn_, 7, 5); }, SUCCESS,
         "0c 5a 00 02 12 80 00 00 05 00 07 00 | 00 00 00 00"},
        {"loopback 3", [this] { return VCORE_VoIPLoopback(conn_, 7, 3); }, SUCCESS,
         "0a 5a 00 02 12 80 00 00 03 00 00 00 | 00 00 00 00"},
        {"THC mode", [this] { return VCORE_ThcModeEnable(conn_); }, SUCCESS, "08 5a 00 02 01 92 00 00 | 00 00 00 00"},
        {"THC redirect", [this] { return VCORE_ThcRedirectRx(conn_, 9); }, SUCCESS,
         "0a 5a 00 02 00 92 00 00 09 00 00 00 | 00 00 00 00"},
    });
}

// Covers the builders that mix byte orders in one command: headers meant for the wire stay in
// network order, while ordinary parameter words go low byte first. It also shows which channel a
// command goes out on, since mute is asked for on the connection yet sent on the supervisor's.
TEST_F(Builders, IpIdentityServicesPayloadAndEvents) {
    const uint8_t src[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65}, dst[6] = {0, 0, 0, 0, 0, 1};
    give_addresses();
    // Three of the ten entries are set and the rest are zero. The entries are sent as they lie in
    // memory, so 0x0A000001 goes out as 01 00 00 0a on this little-endian host, and a caller has
    // to store them in the order the wire needs. A count of 11 would run past the array, so it
    // must be refused before the list is read.
    const uint32_t list[10] = {0x0A000001, 0x0A000002, 0x0A000003};
    // Forwarding is on just for this open, which has to reach the DSP model to complete. It is off
    // again before the table, whose messages must stay in the capture.
    cap_->forward(true);
    SVapiChnl *fax = open_channel(8, eFOIP);
    cap_->forward(false);
    ASSERT_NE(nullptr, fax);
    set_index(fax);
    // Opening the fax connection also used the supervisor channel and moved its index, so it has
    // to be pinned a second time.
    set_index(sup_);
    // With an override both addresses and both ports come from this block instead of the device
    // and the connection. The ports appear source first: 7000 as 1b 58, then 6000 as 17 70.
    SIpHdrOverride ovr{};
    const uint8_t o_dst[4] = {203, 0, 113, 9}, o_src[4] = {192, 0, 2, 99};
    memcpy(&ovr.uiDestIpAddr, o_dst, 4);
    memcpy(&ovr.uiSrcIpAddr, o_src, 4);
    ovr.usDestUdpPort = htons(6000);
    ovr.usSrcUdpPort = htons(7000);
    // The builder takes the tag from the two globals, so they are set just for the call and put
    // back before the next row. The tag packs the priority above the VLAN id: 5 << 13 | 100 is
    // 0xa064, sent after 81 00. It lengthens the command from 24 to 28 bytes.
    auto tagged = [this, src, dst](uint16_t vlan, uint8_t prio) {
        return [this, src, dst, vlan, prio] {
            g_wVlanTag = vlan;
            g_oPriorityTag = prio;
            const int rc = VCORE_SendEthMacAddr(conn_, src, dst);
            g_wVlanTag = 0xFFFF;
            g_oPriorityTag = 0;
            return rc;
        };
    };
    // The DSCP fills the upper six bits of the type of service byte: 46 << 2 is 184, or b8. The
    // voice connection takes it, while the fax connection keeps its 00.
    g_ucDSCP = 46;
    // Argument order and word order differ in several rows. Hold is called with 2, 9, 3, 4 and
    // sends 4, 3, 2, 9. The NTE command sends the high half of a 32-bit value first, each half low
    // byte first, so 0x11223344 becomes 22 11 44 33. The payload type row keeps the low byte of
    // 0x1234 and puts it above the 96, and its selector changes the function code, not the data.
    // The IP header row leaves total length and checksum at zero.
    run({
        {"Ethernet header, untagged", tagged(0xFFFF, 5), SUCCESS,
         "18 5a 00 02 10 90 00 00 01 00 00 00 00 00 00 01 02 10 10 10 00 65 08 00 | 00 00 00 00"},
        {"Ethernet header, VLAN 100 priority 5", tagged(100, 5), SUCCESS,
         "1c 5a 00 02 10 90 00 00 01 00 00 00 00 00 00 01 02 10 10 10 00 65 81 00 a0 64 08 00 | 00 00 00 00"},
        {"device Ethernet header", [&] { return VCORE_SendEthMacAddr(sup_, src, dst); }, SUCCESS,
         "18 5a 00 06 00 01 00 00 01 00 00 00 00 00 00 01 02 10 10 10 00 65 08 00 | 00 00 00 00", kSup},
        {"IP service", [this] { return VCORE_IpServiceConfig(sup_, 0xFF, 0xFF); }, SUCCESS,
         "0a 5a 00 06 02 03 00 00 01 03 00 00 | 00 00 00 00", kSup},
        {"IP address", [this] { return VCORE_SetIpAddr(sup_, dev_->uiDevIpAddr); },
         SUCCESS, "0c 5a 00 06 03 03 00 00 c0 00 02 0a | 00 00 00 00", kSup},
        {"address list of 3", [&] { return VCORE_SetIpAddrList(sup_, list, 3); }, SUCCESS,
         "14 5a 00 06 0f 01 00 00 01 00 00 0a 02 00 00 0a 03 00 00 0a | 00 00 00 00", kSup},
        {"address list of 11", [&] { return VCORE_SetIpAddrList(sup_, list, 11); }, VAPI_ERR_INVALID_PARAM, ""},
        {"ARP", [this] { return VCORE_EnableARP(sup_); }, SUCCESS, "0a 5a 00 06 05 01 00 00 01 00 00 00 | 00 00 00 00",
         kSup},
        {"ICMP", [this] { return VCORE_EnableICMP(sup_); }, SUCCESS,
         "0a 5a 00 06 04 03 00 00 01 ff 00 00 | 00 00 00 00", kSup},
        {"IP header, VoIP, DSCP 46", [this] { return VCORE_SetIpHdrChnl(conn_, nullptr); }, SUCCESS,
         "26 5a 00 02 00 90 00 00 00 01 45 b8 00 00 00 00 40 00 80 11 00 00 c0 00 02 0a c6 33 64 07 1f 42 13 8c"
         " 00 00 00 00 00 00 | 00 00 00 00"},
        {"IP header, override", [&] { return VCORE_SetIpHdrChnl(conn_, &ovr); }, SUCCESS,
         "26 5a 00 02 00 90 00 00 00 01 45 b8 00 00 00 00 40 00 80 11 00 00 c0 00 02 63 cb 00 71 09 1b 58 17 70"
         " 00 00 00 00 00 00 | 00 00 00 00"},
        {"IP header, T.38 keeps its type of service", [&] { return VCORE_SetIpHdrChnl(fax, nullptr); }, SUCCESS,
         "26 5a 00 02 00 90 00 00 00 01 45 00 00 00 00 00 40 00 80 11 00 00 c0 00 02 0a 00 00 00 00 00 00 00 00"
         " 00 00 00 00 00 00 | 00 00 00 00",
         1},
        {"IP header, device: addresses only", [this] { return VCORE_SetIpHdrChnl(sup_, nullptr); }, SUCCESS,
         "26 5a 00 06 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 c0 00 02 0a 00 00 00 00 00 00 00 00"
         " 00 00 00 00 00 00 | 00 00 00 00",
         kSup},
        {"payload type, selector 1", [this] { return VCORE_PlTypSet(conn_, 0x1234, 96, 1); }, SUCCESS,
         "0a 5a 00 02 2d 80 00 00 60 34 00 00 | 00 00 00 00"},
        {"payload type, selector 0", [this] { return VCORE_PlTypSet(conn_, 0x1234, 96, 0); }, SUCCESS,
         "0a 5a 00 02 2b 80 00 00 60 34 00 00 | 00 00 00 00"},
        {"NTE without extension", [this] { return VCORE_SendNteCmd(conn_, 0x11223344, 0x55667788, 0, 9, 9); },
         SUCCESS, "0c 5a 00 02 1e 80 00 00 22 11 44 33 | 00 00 00 00"},
        {"NTE with extension", [this] { return VCORE_SendNteCmd(conn_, 0x11223344, 0x55667788, 1, 0xBBBB, 0xAAAA); },
         SUCCESS, "16 5a 00 02 1e 80 00 00 22 11 44 33 01 00 aa aa 66 55 88 77 bb bb 00 00 | 00 00 00 00"},
        {"hold", [this] { return VCORE_HoldParticipant(sup_, 2, 9, 3, 4); }, SUCCESS,
         "10 5a 00 06 15 93 00 00 04 00 03 00 02 00 09 00 | 00 00 00 00", kSup},
        {"mute, on the device's channel", [this] { return VCORE_MuteParticipant(conn_, 1, 3, 4); }, SUCCESS,
         "0e 5a 00 06 14 93 00 00 04 00 03 00 01 00 00 00 | 00 00 00 00", kSup},
    });
    // the connection's template keeps the DSCP it was sent with
    EXPECT_EQ(184, voip().stIpHdr.ucTos);
}

// Covers the builders with nested or repeated parts: caller-ID set-up is a chain of blocks, each
// with a number and a length byte, and a tone is a fixed head followed by one record per step. The
// out-of-range rows change a single value of a set that is otherwise accepted, so the refusal can
// be traced to that value.
TEST_F(Builders, CallerIdTonesAndTdm) {
    const SCountryInfo &row = *DMGR_GetCountryDefaults(0);
    // This tone becomes block 5 of the caller-ID set-up. Its length is 0x22, or 34: a 16-byte tone
    // head, one 16-byte step and the word for ucAlertValue. The block's own two lead bytes bring
    // the command from 50 to 86 bytes, 0x56. The step is low byte first, so 440 goes out as b8 01.
    SToneGenParams alert{};
    alert.ucDirection = 1;
    alert.ucToneValue1 = 0x11;
    alert.usToneValue2 = 0x2233;
    alert.ucToneValue3 = 0x44;
    alert.usToneValue4 = 0x5566;
    alert.ucToneMode = 2;
    alert.ucToneFlag = 1;
    alert.ucRepetition = 3;
    alert.ucNumSteps = 1;
    alert.astStep[0] = SToneStep{440, 100, 480, 120, 500, 250};
    // Starts from a fresh copy of the country's defaults, so the library's table is never changed.
    // The two-byte text is there because a message length of 0 is refused; the text itself does
    // not appear in the set-up command.
    auto cid = [&](std::function<void(SCallerIdGen &)> change) {
        return [this, &row, change] {
            SCallerIdGen g = row.stCidGen;
            g.ucLength = 2;
            memcpy(g.acText, "ab", 2);
            change(g);
            return VCORE_CNDSetp(conn_, &g);
        };
    };
    // Kind 1 sends the message type ahead of the text and kind 0 sends the text alone, under a
    // different function code. The length byte sets the limit: 8 + 1 + 247 and 8 + 248 both come
    // to 256, which no longer fits, so both are refused.
    auto onoff = [&](uint8_t kind, uint8_t len) {
        return [this, &row, kind, len] {
            SCallerIdGen g = row.stCidGen;
            g.ucKind = kind;
            g.ucMsgType = 1;
            g.ucLength = len;
            // The filler is written before the text; the other way round it would cover the "ab"
            // that the goldens show as 61 62.
            memset(g.acText, 'x', len);
            memcpy(g.acText, "ab", 2);
            return VCORE_CNDOnOffGen(conn_, &g);
        };
    };
    // The result is an accepted tone without steps, 24 bytes long, to which a row adds what it
    // wants to try. Values in a step beyond ucNumSteps are neither checked nor sent, so a
    // frequency of 9999 there does no harm.
    auto tone = [this](std::function<void(SToneGenParams &)> change) {
        return [this, change] {
            SToneGenParams t{};
            t.ucDirection = 1;
            t.ucToneMode = 2;
            t.ucToneFlag = 1;
            t.ucRepetition = 255;
            change(t);
            return VCORE_StartTonGen(conn_, &t);
        };
    };
    // Four steps are the most accepted and bring the length to 24 + 4 * 16 = 88, or 0x58. 692 and
    // 4000 are accepted as level and frequency; one more of either is refused. The varying first
    // and last fields show that the steps go out in order.
    auto steps4 = [](SToneGenParams &t) {
        t.ucNumSteps = 4;
        // The casts are needed because 400 + k is an int, which braces will not narrow to a 16-bit
        // field without one.
        for (uint16_t k = 0; k < 4; ++k) t.astStep[k] = SToneStep{uint16_t(400 + k), 692, 4000, 0, 100, uint16_t(k)};
    };
    // An accepted set-up that the rows below spoil one value at a time. Bus ids must lie below the
    // number of buses, so id 1 of 2 passes and id 2 does not, and there may not be more entries
    // than buses. All of it is checked, yet the command carries the bus count alone.
    STdmSetupParams tdm{};
    tdm.usNoOfBus = 2;
    tdm.ucNumEntries = 1;
    tdm.astBus[0] = STdmBusParams{1, {0}, 0, 32, 0, 0, 0xFFF, 0, {0, 0}};
    auto select = [&](std::function<void(STdmSetupParams &)> change) {
        return [this, tdm, change] {
            // The captured tdm is const inside the closure, so the change is made on a copy.
            STdmSetupParams t = tdm;
            change(t);
            return VCORE_SelectTdm(sup_, &t);
        };
    };
    const int bad = VAPI_ERR_INVALID_PARAM;
    run({
        {"caller-ID set-up, country 0",
         cid([](SCallerIdGen &) {}), SUCCESS,
         "32 5a 00 02 3a 80 00 00 | 01 08 00 01 00 01 2c 01 00 b4 | 02 06 00 00 01 00 00 00 |"
         " 03 0a 08 52 0a be 00 00 64 00 00 00 | 04 0a 00 00 14 04 b0 00 00 01 2c 00 | 00 00 | 00 00 00 00"},
        {"caller-ID set-up with the alert tone",
         cid([&](SCallerIdGen &g) {
             // The block is added when the flag is set, and the flag needs the tone pointer to go
             // with it: a row below sets the flag alone and is refused. alert is captured by
             // reference and lives until the end of the test.
             g.stB5.uiAlertTone = 1;
             g.stB5.ucAlertValue = 7;
             g.stB5.pstAlertTone = &alert;
         }),
         SUCCESS,
         "56 5a 00 02 3a 80 00 00 | 01 08 00 01 00 01 2c 01 00 b4 | 02 06 00 00 01 00 00 00 |"
         " 03 0a 08 52 0a be 00 00 64 00 00 00 | 04 0a 00 00 14 04 b0 00 00 01 2c 00 |"
         " 05 22 0d 03 11 00 33 22 44 00 66 55 00 00 00 00 00 00 b8 01 64 00 e0 01 78 00 f4 01 fa 00"
         " 00 00 00 00 07 00 | 00 00 | 00 00 00 00"},
        {"caller-ID message length 0", cid([](SCallerIdGen &g) { g.ucLength = 0; }), bad, ""},
        {"caller-ID kind 2", cid([](SCallerIdGen &g) { g.ucKind = 2; }), bad, ""},
        {"caller-ID value 1.3 = 3", cid([](SCallerIdGen &g) { g.stB1.ucV3 = 3; }), bad, ""},
        {"caller-ID value 2.3 = 4", cid([](SCallerIdGen &g) { g.stB2.ucV3 = 4; }), bad, ""},
        {"caller-ID value 4.3 = 41", cid([](SCallerIdGen &g) { g.stB4.ucV3 = 41; }), bad, ""},
        {"caller-ID value 4.4 = 4001", cid([](SCallerIdGen &g) { g.stB4.usV4 = 4001; }), bad, ""},
        {"caller-ID value 4.7 = 631", cid([](SCallerIdGen &g) { g.stB4.usV7 = 631; }), bad, ""},
        {"caller-ID alert without its tone", cid([](SCallerIdGen &g) { g.stB5.uiAlertTone = 1; }), bad, ""},
        {"caller-ID alert tone of 5 steps",
         cid([&](SCallerIdGen &g) {
             // It is static because the change function returns before the builder reads the tone
             // through the pointer; a plain local would be gone by then. Its step count of 5 is
             // refused, as it is when a tone is started directly.
             static SToneGenParams five{};
             five.ucNumSteps = 5;
             g.stB5.uiAlertTone = 1;
             g.stB5.pstAlertTone = &five;
         }),
         bad, ""},
        {"caller-ID message, kind 1", onoff(1, 2), SUCCESS, "0b 5a 00 02 39 80 00 00 01 61 62 00 | 00 00 00 00"},
        {"caller-ID message, kind 0", onoff(0, 2), SUCCESS, "0a 5a 00 02 3b 80 00 00 61 62 00 00 | 00 00 00 00"},
        {"caller-ID message, kind 1, 247 bytes", onoff(1, 247), bad, ""},
        {"caller-ID message, kind 0, 248 bytes", onoff(0, 248), bad, ""},
        {"caller-ID stop", [this] { return VCORE_CNDStop(conn_); }, SUCCESS, "08 5a 00 02 3c 80 00 00 | 00 00 00 00"},
        {"caller-ID detection, country 0", [&] { return VCORE_CIDDetectionSetp(conn_, &row.stCidDet); }, SUCCESS,
         "2a 5a 00 02 ae 80 00 00 | 01 02 01 00 | 02 06 00 04 b0 08 98 00 | 03 04 08 52 0a be | 04 02 00 64 |"
         " 05 06 00 00 00 01 2c 00 | 06 02 00 00 | 00 00 | 00 00 00 00"},
        {"detection on", [this] { return VCORE_CNDDETCtrlSend(conn_, 1); }, SUCCESS,
         "0a 5a 00 02 b1 80 00 00 03 00 00 00 | 00 00 00 00"},
        {"detection off", [this] { return VCORE_CNDDETCtrlSend(conn_, 0); }, SUCCESS,
         "0a 5a 00 02 b1 80 00 00 01 00 00 00 | 00 00 00 00"},
        {"tone of 0 steps", tone([](SToneGenParams &) {}), SUCCESS,
         "18 5a 00 02 09 80 00 00 0d ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 00 00 00 00"},
        {"tone of 4 steps", tone(steps4), SUCCESS,
         "58 5a 00 02 09 80 00 00 0d ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |"
         " 90 01 b4 02 a0 0f 00 00 64 00 00 00 00 00 00 00 | 91 01 b4 02 a0 0f 00 00 64 00 01 00 00 00 00 00 |"
         " 92 01 b4 02 a0 0f 00 00 64 00 02 00 00 00 00 00 | 93 01 b4 02 a0 0f 00 00 64 00 03 00 00 00 00 00 |"
         " 00 00 00 00"},
        {"tone frequency 4001", tone([](SToneGenParams &t) { t.ucNumSteps = 1, t.astStep[0].usFreq2 = 4001; }), bad,
         ""},
        {"tone level 693", tone([](SToneGenParams &t) { t.ucNumSteps = 1, t.astStep[0].usLevel1 = 693; }), bad, ""},
        {"an unused step is not read", tone([](SToneGenParams &t) { t.astStep[0].usFreq1 = 9999; }), SUCCESS,
         "18 5a 00 02 09 80 00 00 0d ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 00 00 00 00"},
        {"tone of 5 steps", tone([](SToneGenParams &t) { t.ucNumSteps = 5; }), bad, ""},
        {"tone direction 2", tone([](SToneGenParams &t) { t.ucDirection = 2; }), bad, ""},
        {"tone mode 4", tone([](SToneGenParams &t) { t.ucToneMode = 4; }), bad, ""},
        {"tone off", [this] { return VCORE_ToneOff(conn_, 0); }, SUCCESS,
         "0a 5a 00 02 14 80 00 00 00 00 00 00 | 00 00 00 00"},
        {"TDM buses", select([](STdmSetupParams &) {}), SUCCESS, "0a 5a 00 06 17 04 00 00 02 00 00 00 | 00 00 00 00",
         kSup},
        {"TDM bus count 3", select([](STdmSetupParams &t) { t.usNoOfBus = 3; }), bad, ""},
        {"TDM 2 entries, 1 bus", select([](STdmSetupParams &t) { t.usNoOfBus = 1, t.ucNumEntries = 2; }), bad, ""},
        {"TDM bus id 2 of 2", select([](STdmSetupParams &t) { t.astBus[0].ucBusId = 2; }), bad, ""},
        {"TDM 2 timeslots", select([](STdmSetupParams &t) { t.astBus[0].usNumTimeslots = 2; }), bad, ""},
        {"TDM 1024 timeslots", select([](STdmSetupParams &t) { t.astBus[0].usNumTimeslots = 1024; }), bad, ""},
        {"TDM value 4096", select([](STdmSetupParams &t) { t.astBus[0].usValue2 = 4096; }), bad, ""},
        {"TDM flag 2", select([](STdmSetupParams &t) { t.astBus[0].aucFlag[3] = 2; }), bad, ""},
        {"TDM entry beyond the count is not read", select([](STdmSetupParams &t) { t.astBus[1].usValue1 = 9999; }),
         SUCCESS, "0a 5a 00 06 17 04 00 00 02 00 00 00 | 00 00 00 00", kSup},
        {"TDM enable", [this] { return VCORE_TdmEnableBus(sup_, 1); }, SUCCESS,
         "0a 5a 00 06 05 04 00 00 01 00 00 00 | 00 00 00 00", kSup},
        {"TDM bus set-up",
         [this] {
             // The fields are packed into four words. The low ten bits of the first, 0xaaa5, are
             // 0x2a5 with flag bits above them, the low twelve bits of the second, 0x8abc, are
             // 0xabc, and the last is 0x123.
             STdmBusParams b{3, {1, 0, 1, 0, 1, 0, 1, 0}, 0, 0x2A5, 1, 0, 0xABC, 0x123, {0, 0}};
             return VCORE_SetupTdmParam(sup_, &b);
         },
         SUCCESS, "10 5a 00 06 07 04 00 00 a5 aa bc 8a 0e 00 23 01 | 00 00 00 00", kSup},
    });
}

TEST_F(Builders, ConferencesSpeechFaxAndFeatures) {
    const SConfParams &conf = *DMGR_GetConfDefaults();
    // The two ones are packed as two bits of a single word, which goes out as 03 00.
    const uint32_t create[2] = {1, 1};
    // The row names number the values after the first three fields, so "value 3" is asValue[0].
    // The default there is 176, sent as b0 00, and 177 is refused. Negative values go out as
    // 16-bit two's complement: -80 is b0 ff.
    auto agc = [&](std::function<void(SAgcParams &)> change) {
        return [this, &conf, change] {
            SAgcParams a = conf.stAgc;
            change(a);
            return VCORE_PartAGCSET(conn_, &a);
        };
    };
    // The row names run two ahead of the array's count, so "option 4" is aucOpt[1] and "option 8"
    // is aucOpt[5]. Options 8 and 9 are cut to their own bits, which makes two 0xFF bytes come out
    // as 1f, while the others tried are refused when too large.
    auto fax = [this](std::function<void(SFaxOpt &)> change) {
        return [this, change] {
            SFaxOpt f = voip().stFaxOpt;
            change(f);
            return VCORE_SetFaxOptions(conn_, &f, nullptr);
        };
    };
    auto dgain = [this](uint8_t first) {
        return [this, first] {
            // Only the first byte of the record reaches the command. The nines would show up in
            // the golden if another byte were read.
            const uint8_t rec[4] = {first, 9, 9, 9};
            return VCORE_ConfSetPartDgain(sup_, rec);
        };
    };
    // The channel mode command packs these after the mode byte: 11, then the play type in the high
    // half and the record type in the low half of one byte, 31, and then 22.
    SRecPlayParams rp{};
    rp.ucSrcCoding = 0x11;
    rp.ucPlaySrcType = 3;
    rp.ucRecSrcType = 1;
    rp.ucTargetCoding = 0x22;
    // As long as the longest piece asked for, so even the piece that must be refused points at
    // bytes that exist.
    const Bytes data = tg_test::pattern(248, 0xD1, 1);
    auto piece = [this, &data](uint16_t fcode, uint32_t length, uint8_t first) {
        // The piece holds a pointer to data and not a copy, so data must stay alive until run()
        // has finished.
        return [this, &data, fcode, length, first] {
            SSpeechPiece p{length, 0, first, {0, 0, 0}, data.data()};
            return VCORE_SendData(conn_, &p, fcode);
        };
    };
    const int bad = VAPI_ERR_INVALID_PARAM;
    // Two rows differ in form. The first last-piece row has four zero bytes ahead of its data, so
    // 5 bytes give a length of 8 + 4 + 5 = 17, or 0x11, while 248 bytes would need 256 and are
    // refused. The data indication goes out with no closing bytes at all, so its message is
    // exactly the 12 bytes its length byte states.
    run({
        {"participant gain 5", dgain(5), SUCCESS, "0a 5a 00 06 19 93 00 00 05 00 00 00 | 00 00 00 00", kSup},
        {"participant gain 6", dgain(6), bad, ""},
        {"conference", [&] { return VCORE_CreateConf(sup_, create); }, SUCCESS,
         "0a 5a 00 06 10 93 00 00 03 00 00 00 | 00 00 00 00", kSup},
        {"participant", [this] { return VCORE_CreatePart(sup_, 1, 12, 3); }, SUCCESS,
         "0e 5a 00 06 12 93 00 00 01 00 0c 00 03 00 00 00 | 00 00 00 00", kSup},
        {"participant kind 2", [this] { return VCORE_CreatePart(sup_, 2, 12, 3); }, bad, ""},
        {"participant, no channel", [] { return VCORE_CreatePart(nullptr, 1, 12, 3); }, bad, ""},
        {"AGC defaults", agc([](SAgcParams &) {}), SUCCESS,
         "16 5a 00 02 d1 80 00 00 28 00 b0 00 b0 00 50 00 b0 ff 50 00 b0 ff 00 00 | 00 00 00 00"},
        {"AGC flag 2", agc([](SAgcParams &a) { a.uiFlag2 = 2; }), bad, ""},
        {"AGC value 1 = 3", agc([](SAgcParams &a) { a.ucValue1 = 3; }), bad, ""},
        {"AGC value 3 = 177", agc([](SAgcParams &a) { a.asValue[0] = 177; }), bad, ""},
        {"AGC value 5 = 121", agc([](SAgcParams &a) { a.asValue[2] = 121; }), bad, ""},
        {"AGC value 7 = 121", agc([](SAgcParams &a) { a.asValue[4] = 121; }), bad, ""},
        {"DTS defaults", [&] { return VCORE_ConfSetDTS(sup_, 3, &conf.stDts); }, SUCCESS,
         "20 5a 00 06 16 93 00 00 03 00 00 00 3c 00 48 fe c0 fe e8 03 02 00 00 00 02 00 64 00 02 00 c8 00 |"
         " 00 00 00 00",
         kSup},
        {"participant destroy", [this] { return VCORE_DestroyPart(sup_, 4, 3); }, SUCCESS,
         "0c 5a 00 06 13 93 00 00 04 00 03 00 | 00 00 00 00", kSup},
        {"conference destroy", [this] { return VCORE_DestroyConf(sup_, 3); }, SUCCESS,
         "0a 5a 00 06 11 93 00 00 03 00 00 00 | 00 00 00 00", kSup},
        {"flow control", [this] { return VCORE_SetFlowControl(conn_); }, SUCCESS,
         "0c 5a 00 02 04 94 00 00 01 00 00 00 | 00 00 00 00"},
        {"media host", [this] { return VCORE_SetMediaHost(conn_, 1); }, SUCCESS,
         "0a 5a 00 02 01 94 00 00 01 00 00 00 | 00 00 00 00"},
        {"channel mode", [&] { return VCORE_SetChnlMode(conn_, 2, &rp); }, SUCCESS,
         "0c 5a 00 02 00 94 00 00 02 11 31 22 | 00 00 00 00"},
        {"last piece of 5, first", piece(SYNCEOF, 5, 1), SUCCESS,
         "11 5a 00 02 03 94 00 00 00 00 00 00 d1 d2 d3 d4 d5 00 00 00 | 00 00 00 00"},
        {"last piece of 248 bytes", piece(SYNCEOF, 248, 0), bad, ""},
        {"a piece shorter than SYNCDAT carries", piece(SYNCDAT, 100, 0), bad, ""},
        {"data indication", [this] { return VCORE_SendDataInd(conn_, SYNCDAT); }, SUCCESS,
         "0c 00 05 02 02 94 00 00 00 00 00 00"},
        {"SPU features", [this] { return VCORE_SPUFeatureControl(sup_); }, SUCCESS,
         "0a 5a 00 06 13 00 00 00 04 00 00 00 | 00 00 00 00", kSup},
        {"fax defaults", fax([](SFaxOpt &) {}), SUCCESS, "0e 5a 00 02 03 80 00 00 00 23 ff 00 00 00 00 00 | 00 00 00 00"},
        {"fax options 8 and 9 masked", fax([](SFaxOpt &f) { f.aucOpt[5] = 0xFF, f.aucOpt[6] = 0xFF; }), SUCCESS,
         "0e 5a 00 02 03 80 00 00 00 23 ff 00 1f 00 00 00 | 00 00 00 00"},
        {"fax option 1 = 4", fax([](SFaxOpt &f) { f.uiOpt1 = 4; }), bad, ""},
        {"fax option 4 = 8", fax([](SFaxOpt &f) { f.aucOpt[1] = 8; }), bad, ""},
        {"fax option 5 = 7", fax([](SFaxOpt &f) { f.aucOpt[2] = 7; }), bad, ""},
        {"fax option 7 = 2", fax([](SFaxOpt &f) { f.aucOpt[4] = 2; }), bad, ""},
        {"fax level 15", [this] { return VCORE_SetFaxLvl(conn_, 15, nullptr); }, SUCCESS,
         "0a 5a 00 02 26 80 00 00 0f 00 00 00 | 00 00 00 00"},
        {"fax level 16", [this] { return VCORE_SetFaxLvl(conn_, 16, nullptr); }, bad, ""},
        {"tone control defaults", [this] { return VCORE_SetToneCtrlOptions(conn_, &voip().stToneCtrl, nullptr); },
         SUCCESS, "0a 5a 00 02 5b 80 00 00 01 00 00 00 | 00 00 00 00"},
        {"tone control, first flag", [this] {
             // The first flag lands in bit 7 of the word, so it alone gives 80; the eight flags
             // run down from there to bit 0, which the defaults set.
             SToneCtrlOpt t{{1, 0, 0, 0, 0, 0, 0, 0}};
             return VCORE_SetToneCtrlOptions(conn_, &t, nullptr);
         },
         SUCCESS, "0a 5a 00 02 5b 80 00 00 80 00 00 00 | 00 00 00 00"},
        {"tone control flag 2", [this] {
             // A flag above 1 is refused, not cut to one bit.
             SToneCtrlOpt t{{0, 0, 2, 0, 0, 0, 0, 0}};
             return VCORE_SetToneCtrlOptions(conn_, &t, nullptr);
         },
         bad, ""},
        {"tone relay defaults", [this] { return VCORE_SetToneRelayOptions(conn_, &voip().stToneRelay, nullptr); },
         SUCCESS, "0a 5a 00 02 92 80 00 00 01 01 00 00 | 00 00 00 00"},
        {"tone relay, second", [this] {
             // The second flag lands in bit 4 of the word and gives 10 00, away from the bits set
             // by the defaults, which send 01 01.
             SToneRelayOpt t{{0, 1, 0}};
             return VCORE_SetToneRelayOptions(conn_, &t, nullptr);
         },
         SUCCESS, "0a 5a 00 02 92 80 00 00 10 00 00 00 | 00 00 00 00"},
        {"tone relay 2", [this] {
             SToneRelayOpt t{{2, 0, 0}};
             return VCORE_SetToneRelayOptions(conn_, &t, nullptr);
         },
         bad, ""},
        {"multi-command on", [this] { return VCORE_EnableMultiCmds(sup_, 1); }, SUCCESS,
         "0a 5a 00 06 0a 01 00 00 01 00 00 00 | 00 00 00 00", kSup},
        {"multi-command off", [this] { return VCORE_EnableMultiCmds(sup_, 0); }, SUCCESS,
         "0a 5a 00 06 0a 01 00 00 00 00 00 00 | 00 00 00 00", kSup},
    });
}

// Speech pieces: the bytes of the piece, after the 4 zero bytes of a first one.
TEST_F(Builders, SpeechPiecesCarryExactlyTheirBytes) {
    const Bytes data = tg_test::pattern(247, 1, 3);
    struct Case {
        uint16_t fcode;
        uint32_t length;
        uint8_t first;
        uint8_t want_len;
    } cases[] = {{SYNCDAT, 247, 1, 252}, {SYNCDAT, 244, 0, 252}, {SYNCEOF, 247, 0, 255}, {SYNCEOF, 3, 1, 15}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.want_len);
        SSpeechPiece p{k.length, 0, k.first, {0, 0, 0}, data.data()};
        const Bytes f = built([&] { return VCORE_SendData(conn_, &p, k.fcode); });
        const uint32_t head = k.first ? 12 : 8;
        // The slot is the length rounded up to a multiple of four, and the four closing bytes
        // follow: a length of 15 gives 16 + 4 = 20 bytes. The ASSERT protects the iterator
        // arithmetic below.
        ASSERT_EQ(VCORE_FifoSlot(k.want_len) + 4, f.size());
        EXPECT_EQ(k.want_len, f[0]);
        EXPECT_EQ(k.fcode, f[4] | f[5] << 8);
        if (k.first) {
            EXPECT_EQ(Bytes(4, 0), Bytes(f.begin() + 8, f.begin() + 12)) << "bytes 8-11";
        }
        // The byte count is taken from the expected length, not from what was offered, so for the
        // first SYNCDAT piece the comparison stops after 240 bytes.
        EXPECT_EQ(Bytes(data.begin(), data.begin() + (k.want_len - head)),
                  Bytes(f.begin() + head, f.begin() + k.want_len));
        EXPECT_EQ(Bytes(f.size() - k.want_len, 0), Bytes(f.begin() + k.want_len, f.end())) << "fill and closing";
    }
}

// Boot commands have no length byte and no closing zeros: they start with the index, and the
// message id is a different one. Ethernet gets class and type as 04 1b with words high byte first,
// PCI mostly gets them swapped as in 0c 04 with words low byte first, and the POS commands share
// type 14 and put a command number of their own in the data.
TEST_F(Builders, BootLoaderForms) {
    // Program start sends the sum of load address and entry offset: 0x00100000 + 0x40 goes out as
    // 00 10 00 40 over Ethernet and as 40 00 10 00 in the POS form.
    SBootRecord rec{};
    rec.uiCodeLoadAddr = 0x00100000;
    rec.uiEntryOffset = 0x40;
    // An odd number of bytes. The download states the true count 3 and adds a zero byte to reach a
    // full word over Ethernet.
    const uint8_t data[3] = {1, 2, 3};
    // The builders pick their form from the device's interface type, so it is changed for the one
    // call only. It must be put back before the next row, which may expect the Ethernet form, and
    // before the fixture shuts the device down.
    auto as_itf = [this](uint32_t itf, std::function<int()> f) {
        return [this, itf, f] {
            const uint32_t was = dev_->uiItfType;
            dev_->uiItfType = itf;
            const int rc = f();
            dev_->uiItfType = was;
            return rc;
        };
    };
    const uint16_t B = GTL_MSG_BOOT;
    // Returned when the command does not exist for the interface in use, such as the clock on POS
    // or the POS forms on Ethernet. Nothing is sent then.
    const int undef = VAPI_ERR_UNDEFINED;
    auto pci = [&](std::function<int()> f) { return as_itf(VCORE_ITF_PCI, f); };
    auto pos = [&](std::function<int()> f) { return as_itf(VCORE_ITF_POS, f); };
    // Zero suits both readings of this byte: the MAC assignment rows expect the address to start
    // 00 1a, and the POS row expects a PHY id of 0.
    static_cast<uint8_t *>(dev_->pvItfParams)[0] = 0x00;  // the PHY id a POS block would hold (the MAC's first byte)
    // The order of the two halves of an address depends on the command. The download sends
    // 0x00123456 as 00 12 34 56, while the zero fill sends the low half first, 34 56 00 12. MAC
    // assignment keeps its Ethernet byte order even when the interface is PCI.
    run({
        {"MAC assignment", [this] { return VCORE_MassAssign(sup_); }, SUCCESS,
         "5a 00 04 1b 00 00 00 1a 1b 1c 1d 1e 02 10 10 10 00 65 88 9b", kSup, B},
        {"MAC assignment, PCI: swapped all the same", pci([this] { return VCORE_MassAssign(sup_); }), SUCCESS,
         "5a 00 04 1b 00 00 00 1a 1b 1c 1d 1e 02 10 10 10 00 65 88 9b", kSup, B},
        {"clock", [this] { return VCORE_BRMSetClock(sup_); }, SUCCESS, "5a 00 04 0c 00 00 14 00", kSup, B},
        {"clock, PCI", pci([this] { return VCORE_BRMSetClock(sup_); }), SUCCESS, "5a 00 0c 04 00 00 14 00", kSup, B},
        {"clock, POS", pos([this] { return VCORE_BRMSetClock(sup_); }), undef, ""},
        {"clock mode", [this] { return VCORE_BRMArmSetClkMode(sup_); }, SUCCESS, "5a 00 04 15 00 00 00 03", kSup, B},
        {"chip select", [this] { return VCORE_BRMSetCSParam(sup_); }, SUCCESS, "5a 00 04 0f 00 00 00 00 00 00 00 0c",
         kSup, B},
        {"SDRAM", [this] { return VCORE_BRMSetSdramParam(sup_); }, SUCCESS,
         "5a 00 04 0d 00 00 d2 db 00 ea 07 9e 00 0a 00 00", kSup, B},
        {"SDRAM, PCI", pci([this] { return VCORE_BRMSetSdramParam(sup_); }), SUCCESS,
         "5a 00 0d 04 00 00 db d2 ea 00 9e 07", kSup, B},
        {"second SDRAM, PCI", pci([this] { return VCORE_BRMSetSdramParam2(sup_); }), SUCCESS,
         "5a 00 0e 04 00 00 0a 00 00 00 00 00", kSup, B},
        {"second SDRAM, Ethernet", [this] { return VCORE_BRMSetSdramParam2(sup_); }, undef, ""},
        {"download of 3 bytes", [&] { return VCORE_CsmDownload(sup_, data, 3, 0x00123456); }, SUCCESS,
         "5a 00 04 05 00 00 00 12 34 56 00 03 01 02 03 00", kSup, B},
        {"zero fill", [this] { return VCORE_SendBRMZeroFill(sup_, 8, 0x00123456); }, SUCCESS,
         "5a 00 04 08 00 00 34 56 00 12 00 08", kSup, B},
        {"memory read", [this] { return VCORE_BRMFifoRead(sup_, 0x09000010, 1400); }, SUCCESS,
         "5a 00 04 04 00 00 09 00 00 10 05 78", kSup, B},
        {"double word", [this] { return VCORE_DwordWrite(sup_, 0x100DE344, 0xCAFEBABE); }, SUCCESS,
         "5a 00 04 17 00 00 10 0d e3 44 ca fe ba be 00 00", kSup, B},
        {"double word address", [this] { return VCORE_BRMDwordWriteAddr(sup_, 0x100DE344); }, SUCCESS,
         "5a 00 04 17 00 00 10 0d e3 44 00 00", kSup, B},
        {"double word data", [this] { return VCORE_BRMDwordWriteData(sup_, 0xCAFEBABE); }, SUCCESS,
         "5a 00 04 18 00 00 ca fe ba be 00 00", kSup, B},
        {"program start", [&] { return VCORE_RunDsp(sup_, &rec); }, SUCCESS, "5a 00 04 06 00 00 00 10 00 40", kSup, B},
        {"checksum", [this] { return VCORE_RunCheckSum(sup_, 0x0001E240); }, SUCCESS, "5a 00 04 10 00 00 00 01 e2 40",
         kSup, B},
        {"checksum, PCI", pci([this] { return VCORE_RunCheckSum(sup_, 0x0001E240); }), SUCCESS,
         "5a 00 10 04 00 00 01 00 40 e2", kSup, B},
        {"word write", [this] { return VCORE_WordWrite(sup_, 0x100DE344, 16); }, SUCCESS,
         "5a 00 04 0b 00 00 10 0d e3 44 00 10", kSup, B},
        {"word read", [this] { return VCORE_WordRead(sup_, 0x100DE344); }, SUCCESS, "5a 00 04 0a 00 00 10 0d e3 44 00 00",
         kSup, B},
        {"POS PHY id", pos([this] { return VCORE_POSPhyIdAssign(sup_); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 01 00 00 00 00 00 00 00", kSup, B},
        {"POS PLL", pos([this] { return VCORE_POSSetPLL(sup_); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 02 00 00 00 19 00 00 00", kSup, B},
        {"POS SDRAM", pos([this] { return VCORE_POSSetSDRAM(sup_); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 03 00 00 00 db d2 00 00 2a 00 00 00 9e 07 00 00 00 00 00 00 00 00 00 00"
         " 0c 00 00 00",
         kSup, B},
        {"POS fill", pos([this] { return VCORE_POSMemFill(sup_, 1, 2, 3); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 08 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00", kSup, B},
        {"POS checksum", pos([this] { return VCORE_POSChksum(sup_, 0x11223344); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 07 00 00 00 44 33 22 11", kSup, B},
        {"POS start", pos([&] { return VCORE_POSProgStart(sup_, &rec); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 06 00 00 00 40 00 10 00", kSup, B},
        {"POS download", pos([&] { return VCORE_POSDownload(sup_, data, 3, 0x1000); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 09 00 00 00 00 10 00 00 03 00 00 00 01 02 03 00", kSup, B},
        {"POS memory read", pos([this] { return VCORE_POSMemRead(sup_, 0x1000, 256); }), SUCCESS,
         "5a 00 14 04 00 00 00 00 0a 00 00 00 00 10 00 00 00 01 00 00", kSup, B},
        {"POS PHY id, Ethernet", [this] { return VCORE_POSPhyIdAssign(sup_); }, undef, ""},
        {"POS download, Ethernet", [&] { return VCORE_POSDownload(sup_, data, 3, 0x1000); }, undef, ""},
        {"POS PHY id 31", pos([this] {
             // This changes the device's parameter block and does not put it back, so the row has
             // to stay last: a MAC assignment after it would start with 1f.
             static_cast<uint8_t *>(dev_->pvItfParams)[0] = 31;
             return VCORE_POSPhyIdAssign(sup_);
         }),
         undef, ""},
    });
}

// Appending: at param1, Index in the first command only, nothing sent.
TEST_F(Builders, AppendsWriteInPlaceAndSendNothing) {
    // The buffer starts as zeros, which lets the check further down prove that a refused append
    // left the rest of it untouched.
    uint8_t fifo[VCORE_MULTI_FIFO] = {};
    SGtlMsg m{};
    m.fifo = fifo;
    // The length is 10, and the slot rounds that up to 12. param1 moves by the whole slot, so the
    // next command starts on a multiple of four, and no closing bytes are written.
    ASSERT_EQ(SUCCESS, VCORE_SetFaxLvl(conn_, 10, &m));
    EXPECT_EQ(12, m.param1);
    // Length 14 takes a slot of 16, so param1 goes from 12 to 28. This command has 00 in its index
    // byte where the first one has 5a.
    ASSERT_EQ(SUCCESS, VCORE_VoipVceopt(conn_, &voip().stVceOpt, &m));
    EXPECT_EQ(28, m.param1);
    EXPECT_EQ(28u, m.fifo_size);
    EXPECT_EQ(hex(unhex("0a 5a 00 02 26 80 00 00 0a 00 00 00 0e 00 00 02 01 80 00 00 3b 14 00 7c 04 00 00 00")),
              hex(Bytes(fifo, fifo + 28)));
    // a refusal appends nothing
    SVceOpt badopt = voip().stVceOpt;
    // An interval of 1 is below the accepted 5. The check must come before anything is written, or
    // a caller going on with the same buffer would send half a command.
    badopt.ucW1Bits15_8 = 1;
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_VoipVceopt(conn_, &badopt, &m));
    EXPECT_EQ(28, m.param1);
    EXPECT_EQ(Bytes(sizeof fifo - 28, 0), Bytes(fifo + 28, fifo + sizeof fifo));
    // appends take no buffer; a lone send does
    UT_SetAllocFailHook([](size_t, size_t) { return 1; });
    // With allocation failing, the append still works because it writes into the caller's buffer.
    // A lone send needs a buffer of its own and reports the lack of memory, and so does a boot
    // command.
    EXPECT_EQ(SUCCESS, VCORE_VoipJbopt(conn_, &voip().stJbOpt, &m));
    EXPECT_EQ(VAPI_ERR_NOMEM, VCORE_VoipJbopt(conn_, &voip().stJbOpt, nullptr));
    EXPECT_EQ(VAPI_ERR_NOMEM, VCORE_CsmDownload(sup_, fifo, 4, 0));
    // The hook applies to the whole library and would make later allocations fail as well,
    // shutdown included, so it is cleared as soon as the checks are done.
    UT_SetAllocFailHook(nullptr);
    EXPECT_TRUE(cap_->take().empty());
    // no room left
    m.param1 = VCORE_MULTI_FIFO - 8;
    // The JBOPT command needs 20 bytes and only 8 are left. It is refused by return code, not cut
    // short.
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_VoipJbopt(conn_, &voip().stJbOpt, &m));
}

// The DSP's view: what the model logs of a few, through the real adapter.
TEST_F(Builders, TheDspSeesTheWordsTheBuildersMeant) {
    // From here the messages pass through the adapter to the model. The log is cleared as well,
    // since it may still hold the commands that opened the channel, and the count below expects
    // exactly three entries.
    cap_->forward(true);
    dsp::model().clear_log();
    SVceOpt o = voip().stVceOpt;
    o.aucW4[0] = 0x12;
    o.aucW4[1] = 0x34;
    ASSERT_EQ(SUCCESS, VCORE_VoipVceopt(conn_, &o, nullptr));
    ASSERT_EQ(SUCCESS, VCORE_MassAssign(sup_));
    const uint8_t data[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    ASSERT_EQ(SUCCESS, VCORE_CsmDownload(sup_, data, 3, 0x00123456));
    // Waits for the model to work through what was sent; reading the log earlier could find fewer
    // entries.
    settle();
    const auto log = dsp::model().log();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(14, log[0].length);
    EXPECT_EQ(kIndex, log[0].index);
    // The first word is the zero pair after the function code, then come the option words. The
    // length of 14 covers only three of these, so the fourth, 0x1234, is read from the fill.
    EXPECT_EQ((std::vector<uint16_t>{0, 0x143B, 0x7C00, 4, 0x1234}), log[0].words) << "VCEOPT carries five words";
    EXPECT_EQ(DSP_CLASS_BOOT, log[1].cls);
    EXPECT_EQ(27, log[1].type);
    EXPECT_TRUE(log[1].broadcast);
    // Seen as words high byte first, the address 00 1a 1b 1c 1d 1e comes first and 02 10 10 10 00
    // 65 after it, then 889b.
    EXPECT_EQ((std::vector<uint16_t>{0x001A, 0x1B1C, 0x1D1E, 0x0210, 0x1010, 0x0065, 0x889B}), log[1].words);
    EXPECT_EQ(5, log[2].type);
    // The count word is 3, and the odd third byte sits in the high half of the last word, 0xC300.
    // The 0xD4 behind it in the array lies beyond the count and does not appear.
    EXPECT_EQ((std::vector<uint16_t>{0x0012, 0x3456, 3, 0xA1B2, 0xC300}), log[2].words) << "data in network order";
}

// A lost write of a destruction or a lone DTMF_OPT is the caller's to
// learn: nothing answers it.
TEST_F(Builders, SendFailuresAreReturned) {
    // The error is injected below the adapter, so the messages have to be let through to reach it.
    cap_->forward(true);
    const struct {
        const char *what;
        std::function<int()> send;
    } cases[] = {
        {"destroy channel", [this] { return VCORE_DestroyChannel(sup_, 0); }},
        {"DTMF_OPT", [this] { return VCORE_VoipDtmfOpt(conn_, &voip().stDtmfOpt, nullptr); }},
        {"participant destroy", [this] { return VCORE_DestroyPart(sup_, 4, 3); }},
        {"conference destroy", [this] { return VCORE_DestroyConf(sup_, 3); }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Set again for each row, as one injected failure is meant to be used up by one send. The
        // error number does not come through as it is: the caller sees GTL_ERR_ADAPTER_FAILED.
        pal_dsp_inject_send_error(EIO, 1);
        EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, k.send());
    }
    // Clears any failure that is still waiting, so that the commands sent during shutdown do not
    // run into it.
    pal_dsp_inject_send_error(0, 0);
}

// The way back: a command recorded into a parameter block builds the same
// command again.
TEST_F(Builders, SentOptionsAreRecordedAsTheyWereBuilt) {
    // Taken before the loop hooks the copy into the channel, so p stays on the connection's own
    // block throughout.
    SVoipParams &p = voip();
    // These values differ from the defaults that the copy starts with, so a field the recording
    // missed would change the second command. The echo value, for example, goes from 7 to 15.
    p.stGain = SGainOpt{-140, 60};
    p.stVceOpt.ucW2Bits5_4 = 2;
    p.stVceOpt.ucW1Bits7_6 = 3;
    p.stJbOpt.ausParam[4] = 1;
    p.stDtmfOpt = SDtmfOpt{{0, 1, 0, 1, 1, 0}, {0, 0}};
    p.stEchoCan.ucBits3_0 = 15;
    struct Case {
        const char *what;
        // Takes the parameter block as an argument so that the same builder can run once on the
        // original and once on the recorded copy.
        std::function<int(SVapiChnl *, SVoipParams &)> build;
    } cases[] = {
        {"VOPENA off", [](SVapiChnl *c, SVoipParams &) {
             const SVopena v = vopena(0, 3, 1, 1, 2, 9, 5);
             return VCORE_VoipVopena(c, &v, nullptr);
         }},
        {"VOPENA, one source", [](SVapiChnl *c, SVoipParams &) {
             const SVopena v = vopena(1, 1, 0, 1, 1, 18, 0xCAFE, 0x01020304);
             return VCORE_VoipVopena(c, &v, nullptr);
         }},
        {"VOPENA, two sources", [](SVapiChnl *c, SVoipParams &) {
             const SVopena v = vopena(1, 2, 1, 0, 2, 8, 0xDEADBEEF, 7, 9);
             return VCORE_VoipVopena(c, &v, nullptr);
         }},
        {"VCEOPT", [](SVapiChnl *c, SVoipParams &q) { return VCORE_VoipVceopt(c, &q.stVceOpt, nullptr); }},
        {"JBOPT", [](SVapiChnl *c, SVoipParams &q) { return VCORE_VoipJbopt(c, &q.stJbOpt, nullptr); }},
        {"gains, negative", [](SVapiChnl *c, SVoipParams &q) { return VCORE_VoipDgain(c, &q.stGain, nullptr); }},
        {"DTMF_OPT", [](SVapiChnl *c, SVoipParams &q) { return VCORE_VoipDtmfOpt(c, &q.stDtmfOpt, nullptr); }},
        {"ECHOCAN", [](SVapiChnl *c, SVoipParams &q) { return VCORE_VoipEchoCancel(c, &q.stEchoCan, nullptr); }},
        {"IP header", [](SVapiChnl *c, SVoipParams &) { return VCORE_SetIpHdrChnl(c, nullptr); }},
    };
    // These four fields are zero in the plain IP header golden. Whatever the command carries of
    // them must come back through the recorded copy, or the two commands differ.
    p.stIpHdr.usTotalLen = htons(28);
    p.stIpHdr.usIdent = 0x1234;
    p.stIpHdr.usChecksum = 0xBEEF;
    p.stIpHdr.ausUdp[0] = htons(8);
    g_ucDSCP = 46;
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Bytes first = built([&] { return k.build(conn_, p); });
        ASSERT_FALSE(first.empty());
        // the copy starts from the defaults: what the command sets differs
        SVoipParams copy{};
        DMGR_SetVoIPDefaults(&copy);
        void *own = conn_->pvChnlParams;
        // Cleared so that the 1 checked for the IP header comes from this recording and not from
        // an earlier send.
        conn_->bIPHdrSet = 0;
        const std::string printed =
            tg_test::CapturedStdout([&] { VCORE_ExtractVoIPParams(conn_, &copy, first.data()); });
        // The IP header builder gets no parameter block and reads the one hooked into the channel,
        // so the copy has to stand in its place for the second build.
        conn_->pvChnlParams = &copy;
        const Bytes again = built([&] { return k.build(conn_, copy); });
        // Must happen before copy goes out of scope, or the channel would be left pointing at a
        // dead object for the next case and for shutdown.
        conn_->pvChnlParams = own;
        EXPECT_EQ(hex(first), hex(again));
        // The word must be widened as a signed number: 0xff74 has to come back as -140, whereas an
        // unsigned reading would give 65396.
        if (std::string(k.what) == "gains, negative") {
            EXPECT_EQ(-140, copy.stGain.iGain1);
            EXPECT_EQ(60, copy.stGain.iGain2);
        }
        if (std::string(k.what) == "IP header") {
            EXPECT_EQ(1u, conn_->bIPHdrSet);
            EXPECT_EQ("IP Tos : b8\n", printed);
        }
    }
}

// Recording must take no more than the command's own length covers. Commands that are short,
// unknown or of another operation are applied to a block of defaults, which is then compared with
// a second one that has just the expected change.
TEST_F(Builders, RecordingLeavesWhatTheCommandDoesNotSet) {
    SVoipParams base{};
    DMGR_SetVoIPDefaults(&base);
    struct Case {
        const char *what;
        // These stop after the command and its fill, without closing bytes. The length byte in
        // front is all that tells the recorder where to stop, since it gets a bare pointer; the
        // last one ends after six bytes.
        const char *cmd;     // fifo form
    } cases[] = {
        {"VOPENA word 1 = 2", "16 01 00 02 00 80 00 00 02 00 c0 12 00 00 00 00 00 00 aa bb cc dd 00 00"},
        {"VOPENA word 1 = 1 without its header words", "0a 01 00 02 00 80 00 00 01 00 c0 12"},
        {"JBOPT of one word, its fill not read", "0a 01 00 02 90 80 00 00 ff 00 ee 00"},
        {"a function nobody records", "0a 01 00 02 99 80 00 00 ff 00 00 00"},
        {"IP header, no words", "06 01 00 02 00 90"},
    };
    // the sub-blocks a command can set (records without padding)
    auto same = [](const SVoipParams &a, const SVoipParams &b) {
        return !memcmp(&a.stVopena, &b.stVopena, sizeof a.stVopena) &&
               !memcmp(&a.stJbOpt, &b.stJbOpt, sizeof a.stJbOpt) &&
               !memcmp(&a.stDtmfOpt, &b.stDtmfOpt, sizeof a.stDtmfOpt) &&
               !memcmp(&a.stGain, &b.stGain, sizeof a.stGain) &&
               !memcmp(&a.stEchoCan, &b.stEchoCan, sizeof a.stEchoCan) &&
               !memcmp(&a.stVceOpt, &b.stVceOpt, sizeof a.stVceOpt) &&
               !memcmp(&a.stIpHdr, &b.stIpHdr, sizeof a.stIpHdr);
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        SVoipParams p = base;
        const Bytes c = unhex(k.cmd);
        VCORE_ExtractVoIPParams(conn_, &p, c.data());
        SVoipParams want = base;
        const std::string what = k.what;
        // The length is 10, so the operation word is recorded while c0 12, which lies in the fill,
        // is not taken for a header. In the JBOPT case one value, 0x00ff, is recorded and the ee
        // after it ignored. The other three cases leave the block as it was.
        if (what == "VOPENA word 1 = 1 without its header words") want.stVopena.uVoiceOperation = 1;
        if (what == "JBOPT of one word, its fill not read") want.stJbOpt.ausParam[0] = 0xFF;
        EXPECT_TRUE(same(want, p));
    }
}

using tg_test::ip_udp;
using tg_test::one_packet;
using tg_test::tshark_fields;
using tg_test::tshark_out;

// tshark, an independent decoder, reads the headers the DSP is given as
// what they claim to be.
TEST_F(Builders, TsharkReadsTheHeadersTheDspPutsOnItsPackets) {
    const uint8_t src[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65}, dst[6] = {0, 0, 0, 0, 0, 1};
    give_addresses();
    g_ucDSCP = 46;
    const Bytes ip_cmd = built([this] { return VCORE_SetIpHdrChnl(conn_, nullptr); });
    // Left set after the command is built; TearDown puts both globals back, also when the test
    // ends early.
    g_wVlanTag = 100;
    g_oPriorityTag = 5;
    const Bytes eth_cmd = built([&] { return VCORE_SendEthMacAddr(conn_, src, dst); });
    const SVopena v = vopena(1, 2, 0, 0, 2, 18, 0x12345678, 0x01020304, 0xA0B0C0D0);
    const Bytes rtp_cmd = built([&] { return VCORE_VoipVopena(conn_, &v, nullptr); });
    // The sizes are fixed before the slices below rely on them: 38 rounds up to 40 and makes 44
    // with the closing bytes, 28 makes 32, and 30 rounds up to 32 and makes 36.
    ASSERT_EQ(44u, ip_cmd.size());
    ASSERT_EQ(32u, eth_cmd.size());
    ASSERT_EQ(36u, rtp_cmd.size());

    // Link type 101 is raw IP, with no link header in front. The command has zeros for total
    // length and checksum, so ip_udp has to complete them for the packet to pass as whole; the 1
    // at the end of the expected line is tshark's code for a good checksum.
    const std::string ip = one_packet("dsp_ip.pcap", 101, ip_udp(ip_cmd, 0));
    if (!tg_test::tshark_usable(ip)) GTEST_SKIP() << "tshark is not installed (or cannot run)";
    EXPECT_EQ("4\t20\t0xb8\t1\t128\t17\t192.0.2.10\t198.51.100.7\t8002\t5004\t1\n",
              tshark_fields(ip, {"-e", "ip.version", "-e", "ip.hdr_len", "-e", "ip.dsfield", "-e", "ip.flags.df", "-e",
                                 "ip.ttl", "-e", "ip.proto", "-e", "ip.src", "-e", "ip.dst", "-e", "udp.srcport", "-e",
                                 "udp.dstport", "-e", "ip.checksum.status"}));
    // The filter selects packets that tshark could not fully parse, so empty output means there
    // were none.
    EXPECT_EQ("", tshark_out(ip, {"-Y", "_ws.malformed"}));

    // Skips the 8-byte head and one word, then takes 18 bytes: the two addresses, the four-byte
    // VLAN tag and the type. The closing zeros stay behind.
    Bytes frame(eth_cmd.begin() + 10, eth_cmd.begin() + 28);
    Bytes hdr = ip_udp(ip_cmd, 0);
    frame.insert(frame.end(), hdr.begin(), hdr.end());
    const std::string eth = one_packet("dsp_eth.pcap", kf::PcapFile::kLinkEthernet, frame);
    EXPECT_EQ("00:00:00:00:00:01\t02:10:10:10:00:65\t100\t5\t0x0800\t192.0.2.10\n",
              tshark_fields(eth, {"-e", "eth.dst", "-e", "eth.src", "-e", "vlan.id", "-e", "vlan.priority", "-e",
                                  "vlan.etype", "-e", "ip.src"}));
    EXPECT_EQ("", tshark_out(eth, {"-Y", "_ws.malformed"}));

    // Starts after the head and the operation word and takes 12 + 2 * 4 = 20 bytes.
    const Bytes rtp(rtp_cmd.begin() + 10, rtp_cmd.begin() + 30);  // fixed header and two sources
    Bytes media(eth_cmd.begin() + 10, eth_cmd.begin() + 28);
    // Built again with the size of the RTP part, since the lengths in the IP and UDP headers have
    // to cover it.
    hdr = ip_udp(ip_cmd, rtp.size());
    media.insert(media.end(), hdr.begin(), hdr.end());
    media.insert(media.end(), rtp.begin(), rtp.end());
    const std::string cap = one_packet("dsp_rtp.pcap", kf::PcapFile::kLinkEthernet, media);
    // Nothing in the packet says that port 5004 carries RTP, so the option tells tshark to decode
    // it that way. Without it the rtp fields would come out empty.
    EXPECT_EQ("2\t2\t18\t0x12345678\t0x01020304,0xa0b0c0d0\n",
              tshark_fields(cap, {"-d", "udp.port==5004,rtp", "-e", "rtp.version", "-e", "rtp.cc", "-e", "rtp.p_type",
                                  "-e", "rtp.ssrc", "-e", "rtp.csrc.item"}));
    EXPECT_EQ("", tshark_out(cap, {"-d", "udp.port==5004,rtp", "-Y", "_ws.malformed"}));
}

// A broken precondition ends the program naming the builders' source.
TEST(BuilderPreconditions, EndTheProgram) {
    SVapiChnl c{};
    SVceOpt o{};
    SEchoCan e{};
    SRpphParams r{};
    SJbOpt j{};
    SGainOpt g{};
    SDtmfOpt d{};
    const uint8_t mac[6] = {};
    EXPECT_DEATH(VCORE_VoipVceopt(nullptr, &o, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_VoipVceopt(&c, nullptr, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_VoipEchoCancel(&c, nullptr, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_VoipEchoCancel(nullptr, &e, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_VoipRPPH(nullptr, &r), "dspcmds");
    EXPECT_DEATH(VCORE_VoipJbopt(nullptr, &j, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_VoipDgain(&c, nullptr, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_VoipDtmfOpt(nullptr, &d, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_SendEthMacAddr(&c, nullptr, mac), "dspcmds");
    EXPECT_DEATH(VCORE_SendEthMacAddr(nullptr, mac, mac), "dspcmds");
    EXPECT_DEATH(VCORE_SetIpHdrChnl(nullptr, nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_EnableICMP(nullptr), "dspcmds");
    EXPECT_DEATH(VCORE_MuteParticipant(nullptr, 0, 0, 0), "dspcmds");
    (void)g;
}

}  // namespace
