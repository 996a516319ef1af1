// The tone, TDM, Ethernet/IP and T.38 machines and the connection and tone
// API against the DSP model in step mode: per-channel command logs, the
// records they change, time-outs on the virtual clock, the checks of the
// public functions in order, ends inside the launch (ASan/LSan see every
// record), and tshark reading the IP header a connection is given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "VAPI/common/vapi/dspcmds/dspcmds.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_conn.h"
#include "VAPI/common/vapi/vcore_features.h"
#include "platform/kernel/pcap_file.h"
#include "main/gw_mdio.h"
#include "pal/dspe_link.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/dsp_capture.h"
#include "tests/support/tshark.h"
#include "tests/support/vcore_fixture.h"
#include "tests/unit/vapi/vcore_doubles.h"

namespace {

using tg_test::Bytes;
using tg_test::CapturedStdout;
using tg_test::ReqObs;
using Lines = std::vector<std::string>;

// Runs VAPI requests against the DSP model and checks three things: the status a request ends
// with, the commands the model logged per channel, and the fields the request left in the
// connection or device record. Most tests make a connection with create(), which also clears the
// log, start a request through run() and compare codes() with the expected list. To look at a
// request half way, a test withholds or refuses an answer, then releases it or advances the clock.
// Records are often edited directly to set up a state, and the device record is shared by all rows
// of a table, so the order of rows can matter.
constexpr uint16_t kSup = VCORE_SUPVSR_CHANNEL;

class Features : public tg_test::VcoreFixture {
protected:
    Features() { frame_ = true; }
    void SetUp() override {
        vcore_doubles::reset();
        VcoreFixture::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so without this test the
        // lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        // Whatever the set-up sent is removed, so a test's log starts with its own commands.
        dsp::model().clear_log();
        g_ucDSCP = 0;
    }
    void TearDown() override {
        // An injected error that a failed test did not use up must not hit a later send.
        pal_dsp_inject_send_error(0, 0);
        g_ucDSCP = 0;
        VcoreFixture::TearDown();
    }

    // An asynchronous call settled: its callback's status (or its own).
    template <class F>
    int32_t run(F start, int32_t launch = VAPI_ERR_PENDING) {
        // launch is what the call itself must return. A request that ends inside its launch is
        // checked by passing the final status there instead of VAPI_ERR_PENDING.
        return settled([&](SUserRequest *u) { return start(u); }, launch);
    }
    // Creates with law 1 and returns the record. A failed creation is only an EXPECT here, so
    // callers check the pointer before they use it.
    SVapiChnl *create(uint32_t conn, uint16_t type = eVOIP, uint16_t ts = 3) {
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_CreateConnection(0, conn, type, ts, 1, u, nullptr); }));
        dsp::model().clear_log();
        return DMGR_GetConnection(conn);
    }
    // VoIP connection 7 and T.38 connection 8
    bool voice_and_fax() { return create(7) && create(8, eFOIP, 4); }
    // The cast holds only while the connection is of the matching type: pvChnlParams points to a
    // different block after a switch-over to T.38, and foip() must be used from then on.
    static SVoipParams *voip(SVapiChnl *c) { return static_cast<SVoipParams *>(c->pvChnlParams); }
    static SFoipParams *foip(SVapiChnl *c) { return static_cast<SFoipParams *>(c->pvChnlParams); }

    // The function codes the model got on a DSP channel, in order.
    static Lines codes(uint16_t channel) {
        Lines out;
        // Cuts a transcript line at its colon, so "6/0 9316: 0 5 0" becomes "6/0 9316", that is
        // class, type and function code without the parameters.
        for (std::string l : transcript(channel)) out.push_back(l.substr(0, l.find(':')));
        return out;
    }
    // Makes the model answer this function with status 5, which the caller of the request sees as
    // -5.
    static void refuse(uint16_t fcode) {
        dsp::Rule r;
        r.fcode = fcode;
        r.status = 5;
        dsp::model().inject(r);
    }
    // A device whose Ethernet header and IP service are set.
    void device_ip_ready() {
        dev_->bEthHdrSet = 1;
        dev_->uiIpMode = 1;
    }
};

const uint8_t kSrcMac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65};
const uint8_t kDstMac[6] = {0x00, 0x1A, 0x1B, 0x00, 0x00, 0x01};

// Fills one address; the other slots stay zero, which the check of address lists below relies on.
SIPAddrInfo single_address(uint32_t addr) {
    SIPAddrInfo a{};
    a.bIsMultipleMode = eIP_ADDR_SINGLE;
    a.auiDevIPAddress[0] = addr;
    a.ucIpServiceFlag = 1;
    a.ucIpServiceMode = 2;
    return a;
}

// The arguments are stored without a range check, so that tests can also build options that must
// be refused.
ST38Options t38_options(uint8_t level, uint32_t opt1) {
    ST38Options o{};
    o.stFaxOpts.uiOpt1 = opt1;
    o.stFaxOpts.aucOpt[1] = 4;
    o.ucFaxTxLevel = level;
    o.bEnableFaxAutoSwitch = 1;
    o.usSwitchoverEventMask = eLOCAL_CNG | eREM_ANS;
    return o;
}

// ---- TDM ----

TEST_F(Features, TdmSetUpSendsOneBusSetUpPerEntry) {
    for (uint8_t entries : {0, 1, 4}) {
        SCOPED_TRACE(static_cast<int>(entries));
        dsp::model().clear_log();
        STdmSetupParams t{};
        t.usNoOfBus = entries == 4 ? 4 : 1;
        t.ucNumEntries = entries;
        // Every entry is a copy of the default block's first bus with its own id, 0 to 3 for four
        // entries.
        for (uint8_t i = 0; i < entries; ++i) t.astBus[i] = astTdmSetupParams_g.astBus[0], t.astBus[i].ucBusId = i;
        if (entries == 1) t = astTdmSetupParams_g;
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_SetTDMParams(0, &t, u); }));
        Lines want = {"6/0 0417", "6/0 0405"};
        // Two commands go out whatever the count, then one per entry: no entries give two commands
        // in all, four give six.
        want.insert(want.end(), entries, "6/0 0407");
        EXPECT_EQ(want, codes(kSup));
    }
}

// ---- Ethernet header ----

TEST_F(Features, EthernetHeaderTurnsARunningStreamOffAroundIt) {
    SVapiChnl *c = create(7);
    ASSERT_NE(nullptr, c);
    const uint16_t ch = c->usDSPChannelId;
    // The second and third rows differ from the first in one field each, and either change alone
    // leaves the header command on its own.
    struct Case {
        const char *what;
        uint32_t stream;
        uint8_t vceopt_bit3;
        Lines sent;
    } cases[] = {
        {"stream on", 1, 0, {"2/0 8000", "2/0 9010", "2/0 8000"}},
        {"stream off", 0, 0, {"2/0 9010"}},
        {"stream under VOPENA's control", 1, 1, {"2/0 9010"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        // The stream is switched on in the record only, with nothing sent to the DSP, so the log
        // shows just what the header request does.
        voip(c)->stVopena.uVoiceOperation = k.stream;
        voip(c)->stVceOpt.ucW1Bit3 = k.vceopt_bit3;
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_SetEthMac(7, eREQ_CONN, kSrcMac, kDstMac, u); }));
        EXPECT_EQ(k.sent, codes(ch));
        // The request turns the stream off and on again around the header, and the record must end
        // up as it was before.
        EXPECT_EQ(k.stream, voip(c)->stVopena.uVoiceOperation);
    }
    EXPECT_TRUE(codes(kSup).empty());
    // A connection's header must not count as the device's, which other requests take as their
    // precondition.
    EXPECT_EQ(0u, dev_->bEthHdrSet);
    // the device's header on the supervisor channel
    EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_SetEthMac(0, eREQ_DEVICE, kSrcMac, kDstMac, u); }));
    EXPECT_EQ((Lines{"6/0 0100"}), codes(kSup));
    EXPECT_EQ(1u, dev_->bEthHdrSet);
}

// ---- device address ----

TEST_F(Features, DeviceAddress) {
    struct Case {
        const char *what;
        uint32_t ip_mode, boot;
        bool list;
        Lines sent;
        uint32_t addr_mode;
    } cases[] = {
        {"IP service first", 0, 0, false, {"6/0 0302", "6/0 0303"}, 2},
        {"IP service already set", 1, 0, false, {"6/0 0303"}, 2},
        {"a list", 0, 0, true, {"6/0 0302", "6/0 010f"}, 1},
        {"a device that boots: ARP and ICMP", 1, 1, false, {"6/0 0303", "6/0 0105", "6/0 0304"}, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        // Every field is set again for each row, because the request before it has left uiIpMode
        // at 1 and an address mode behind.
        dev_->bEthHdrSet = 1;
        dev_->uiIpMode = k.ip_mode;
        dev_->uiAddrMode = 0;
        dev_->bBootNeeded = k.boot;
        SIPAddrInfo a = single_address(0x0A000002);
        if (k.list) {
            a.bIsMultipleMode = eIP_ADDR_LIST;
            a.ucNumOfSrcIpAddr = 2;
            a.auiDevIPAddress[1] = 0x0A000003;
        }
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_SetDeviceIPAddr(0, &a, u); }));
        EXPECT_EQ(k.sent, codes(kSup));
        EXPECT_EQ(1u, dev_->uiIpMode);
        EXPECT_EQ(k.addr_mode, dev_->uiAddrMode);
        // The record keeps the first address, for a list as well as for a single one.
        EXPECT_EQ(0x0A000002u, dev_->uiDevIpAddr);
    }
}

// ---- connection IP header: tshark reads what the DSP is given ----

std::string one_packet(const char *name, const Bytes &pkt) {
    // A file from an earlier run is removed first, so the capture holds exactly one packet.
    unlink(name);
    kf::PcapFile f;
    // Link type 101 is raw IP: the packet starts at the IP header, with no Ethernet header in
    // front.
    EXPECT_EQ(0, f.open(name, 101));
    f.write(nullptr, 0, pkt.data(), pkt.size());
    f.close();
    return name;
}

TEST_F(Features, TsharkReadsTheConnectionsIpHeaderFieldByField) {
    device_ip_ready();
    SVapiChnl *voice = create(7);
    SVapiChnl *fax = create(8, eFOIP, 4);
    ASSERT_TRUE(voice && fax);
    // A non-default DSCP lets the two connections be told apart: the voice header has to carry 46
    // and the T.38 header 0.
    g_ucDSCP = 46;
    SIpParams p{};
    // Addresses and ports go in in network byte order, as inet_addr and htons return them.
    p.uiDestIpAddr = inet_addr("198.51.100.7");
    p.usDestUdpPort = htons(5004);
    p.uiSrcIpAddr = inet_addr("192.0.2.10");
    p.usSrcUdpPort = htons(8002);
    std::vector<Bytes> headers;
    tg_test::SentCapture cap;
    for (uint32_t conn : {7u, 8u}) {
        dsp::model().clear_log();
        // Discards what has been captured so far, so that the next take() holds this request's
        // message alone.
        cap.take();
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_SetConnIpParams(conn, &p, u); }));
        const SVapiChnl *c = DMGR_GetConnection(conn);
        EXPECT_EQ(1u, c->bIPHdrSet);
        EXPECT_EQ((Lines{"2/0 9000"}), codes(c->usDSPChannelId));
        const std::vector<tg_test::SentMsg> sent = cap.take();
        ASSERT_EQ(1u, sent.size());
        Bytes h = sent[0].fifo;
        // The header is 28 bytes from offset 10, so the slice below needs at least 38.
        ASSERT_GE(h.size(), 38u);
        // The function code sits in bytes 4 and 5, low byte first.
        ASSERT_EQ(SET_IP_HDR_CHANNEL, h[4] | h[5] << 8);
        // Keeps 20 bytes of IP header and 8 of UDP header, without the command in front of them.
        h = Bytes(h.begin() + 10, h.begin() + 38);
        // The capture has no payload, so both length fields are set to match it: 28 for the IP
        // packet and 8 for UDP, whose length field is at 20 + 4.
        h[2] = 0, h[3] = 28;   // total length: headers alone
        h[24] = 0, h[25] = 8;  // UDP length
        headers.push_back(h);
    }
    const std::string voice_cap = one_packet("feature_ip_voice.pcap", headers[0]);
    // The checks on the record and on the sent command have already run by now, so a machine
    // without tshark skips only the field comparison.
    if (!tg_test::tshark_usable(voice_cap)) GTEST_SKIP() << "tshark is not installed (or cannot run)";
    const std::vector<std::string> fields = {"-T", "fields", "-e", "ip.src", "-e", "ip.dst", "-e", "udp.srcport",
                                             "-e", "udp.dstport", "-e", "ip.dsfield.dscp", "-e", "ip.flags.df",
                                             "-e", "ip.ttl"};
    std::string out;
    ASSERT_TRUE(tg_test::tshark(voice_cap, fields, &out));
    EXPECT_EQ("192.0.2.10\t198.51.100.7\t8002\t5004\t46\t1\t128\n", out);
    // a T.38 connection keeps its template's type of service
    ASSERT_TRUE(tg_test::tshark(one_packet("feature_ip_fax.pcap", headers[1]), {"-T", "fields", "-e", "ip.dsfield"},
                                &out));
    EXPECT_EQ("0x00\n", out);
}

// ---- T.38 ----

TEST_F(Features, SwitchOverMakesTheRecordAT38Connection) {
    // The rows vary three things independently: whether a voice stream has to be stopped first,
    // whether the DSP reuses the channel id, and where the fax options come from.
    struct Case {
        const char *what;
        uint32_t stream;
        bool new_id;              // the DSP hands out another id than the one freed
        int options;              // 0 none, 1 given, 2 given with the keep flag
    } cases[] = {
        {"stream on, no options", 1, false, 0},
        {"stream off, options given", 0, false, 1},
        {"a new DSP id, options kept", 1, true, 2},
    };
    uint32_t conn = 20;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::DeviceConfig cfg;
        // With this set, the model does not hand out the id just freed, so the record has to move
        // to another DSP channel.
        cfg.skip_last_freed = k.new_id;
        dsp::model().configure(dsp::kDefaultMac, cfg);
        SVapiChnl *c = create(++conn);
        ASSERT_NE(nullptr, c);
        const uint16_t old_id = c->usDSPChannelId;
        // The record is filled with values that differ from the options passed below, so that each
        // field shows afterwards whether it was kept, replaced or cleared.
        voip(c)->stVopena.uVoiceOperation = k.stream;
        voip(c)->stFaxOpt.uiOpt1 = 2;
        voip(c)->uiFaxLevel = 9;
        // create() passed law 1, so a 0 in the T.38 block later can only have been carried over
        // from here.
        voip(c)->stVceOpt.ucW1Bit0 = 0;
        c->uiDestIpAddr = 0x0A0A0A0A;
        c->usDestUdpPort = 5004;
        c->usSrcUdpPort = 6000;
        c->bIPHdrSet = 1;
        ST38Options o = t38_options(3, 1);
        // With the keep flag, level 3 and option 1 are ignored and the record's 9 and 2 stay, just
        // as when no options are given.
        o.bUseExistingOpts = k.options == 2;
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_SwitchToT38(conn, k.options ? &o : nullptr, u); }));
        const uint16_t id = c->usDSPChannelId;
        EXPECT_EQ(k.new_id, id != old_id);
        // The record is changed in place: pointers to it stay valid, and it is found by connection
        // id and by the new DSP id.
        EXPECT_EQ(c, DMGR_GetConnection(conn));
        EXPECT_EQ(c, DMGR_GetChannel(0, id));
        if (id != old_id) {
            // A stale entry under the old id would hand this record the messages of whichever
            // connection gets that id next.
            EXPECT_EQ(nullptr, DMGR_GetChannel(0, old_id));
            // The stream is stopped on the old channel and the fax commands go to the new one, so
            // they appear in two separate logs.
            EXPECT_EQ(k.stream ? Lines{"2/0 8000"} : Lines{}, codes(old_id));
            EXPECT_EQ((Lines{"2/0 8003", "2/0 8026"}), codes(id));
        } else {
            Lines want = {"2/0 8003", "2/0 8026"};
            // With the id reused, both parts share one log, and the stream must be stopped before
            // the channel is destroyed and made again.
            if (k.stream) want.insert(want.begin(), "2/0 8000");
            EXPECT_EQ(want, codes(id));
        }
        EXPECT_EQ((Lines{"6/0 0011", "6/0 0010"}), codes(kSup));
        EXPECT_EQ(eFOIP, c->usConnType);
        EXPECT_EQ(id, c->usDSPChannelId);
        // The destination address survives, while both ports and the header flag are cleared, so
        // the IP parameters have to be set again for the T.38 connection.
        EXPECT_EQ(0x0A0A0A0Au, c->uiDestIpAddr);
        EXPECT_EQ(0, c->usDestUdpPort);
        EXPECT_EQ(0, c->usSrcUdpPort);
        EXPECT_EQ(0u, c->bIPHdrSet);
        EXPECT_EQ(k.options == 1 ? 1u : 2u, foip(c)->stFaxOpt.uiOpt1);
        EXPECT_EQ(k.options == 1 ? 3u : 9u, foip(c)->uiFaxLevel);
        EXPECT_EQ(0, foip(c)->stVceOpt.ucW1Bit0);  // the VoIP block's law
        // the T.38 connection takes requests on its new channel
        dsp::model().clear_log();
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_StopTone(conn, 0, u); }));
        EXPECT_EQ((Lines{"2/0 8014"}), codes(id));
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_DestroyConnection(conn, u); }));
        EXPECT_EQ((Lines{"6/0 0011"}), codes(kSup));
        dsp::model().clear_log();
    }
}

TEST_F(Features, SwitchOverRefusals) {
    SVapiChnl *fax = create(8, eFOIP, 4);
    SVapiChnl *part = create(9, eVOIP, 5);
    ASSERT_TRUE(fax && part);
    // Only the kind is altered, so the refusal comes from it and not from the connection's type,
    // which is still VoIP.
    part->uiChnlKind = 0;  // a conference's TDM-side participant
    for (uint32_t conn : {8u, 9u}) {
        SCOPED_TRACE(conn);
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        EXPECT_EQ(VAPI_ERR_T38_SWITCH_REFUSED, VAPI_SwitchToT38(conn, nullptr, &u));
        settle();
        // A refusal is reported by the return value alone; settling first gives a late callback
        // the chance to show itself.
        EXPECT_EQ(0, obs.callback_count());
    }
    EXPECT_TRUE(dsp::model().log().empty());
    // Put back before the fixture takes the connection down.
    part->uiChnlKind = eCHNL_KIND_CONN;
}

TEST_F(Features, ADestroyQueuedBehindASwitchOverKeepsTheConnectionRefusingOthers) {
    SVapiChnl *c = create(7);
    ASSERT_NE(nullptr, c);
    ReqObs sw, destroy;
    SUserRequest us = tg_test::observed(&sw), ud = tg_test::observed(&destroy);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_SwitchToT38(7, nullptr, &us));
    // The destroy is accepted while the switch-over is still running and waits behind it. From
    // this moment the connection refuses new requests, although nothing has been destroyed yet.
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_DestroyConnection(7, &ud));
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, VAPI_StopTone(7, 0, nullptr));
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, VAPI_DestroyConnection(7, nullptr));  // a second destroy
    // FAXLVL is the switch-over's last command, so holding back its answer stops the request after
    // the record was turned into a T.38 one but before the destroy can begin.
    withhold(FAXLVL);
    settle();
    EXPECT_EQ(eCHNL_DESTROYING, c->eState);  // the switch-over's reset kept it
    EXPECT_EQ(VAPI_ERR_CONN_DESTROYING, VAPI_StopTone(7, 0, nullptr));
    dsp::model().release();
    settle();
    EXPECT_EQ(SUCCESS, sw.status);
    EXPECT_EQ(SUCCESS, destroy.status);
    EXPECT_EQ(nullptr, DMGR_GetConnection(7));
    // The first pair is the switch-over's own destroy and create; the third command is the queued
    // destroy, on the new channel.
    EXPECT_EQ((Lines{"6/0 0011", "6/0 0010", "6/0 0011"}), codes(kSup));
}

TEST_F(Features, ASwitchOverThatLosesTheVoipChannelLeavesAChannelLessRecord) {
    SVapiChnl *c = create(7);
    ASSERT_NE(nullptr, c);
    const uint16_t old_id = c->usDSPChannelId;
    // The switch-over destroys the VoIP channel before it creates the T.38 one, so a refused
    // creation leaves the connection with no channel at all.
    refuse(SUPVSR_CREATE_CHANNEL);
    EXPECT_EQ(-5, run([](SUserRequest *u) { return VAPI_SwitchToT38(7, nullptr, u); }));
    EXPECT_EQ(c, DMGR_GetConnection(7));
    // The id is free again at the DSP, so the lookup by channel must no longer lead to this
    // record.
    EXPECT_EQ(nullptr, DMGR_GetChannel(0, old_id));
    // requests other than its destroy end at launch
    EXPECT_EQ(VAPI_ERR_INVALID_OPERATION, run([](SUserRequest *u) { return VAPI_StopTone(7, 0, u); },
                                              VAPI_ERR_INVALID_OPERATION));
    // The blocking form has to return the error as well, rather than wait for an answer that
    // cannot come.
    EXPECT_EQ(VAPI_ERR_INVALID_OPERATION, blocking_call([] { return VAPI_EnableConnection(7, nullptr); }));
    dsp::model().clear_log();
    // With no channel to give back, the destroy ends inside its launch and sends nothing, but it
    // still removes the record.
    EXPECT_EQ(SUCCESS, run([](SUserRequest *u) { return VAPI_DestroyConnection(7, u); }, SUCCESS));
    EXPECT_TRUE(dsp::model().log().empty());
    EXPECT_EQ(nullptr, DMGR_GetConnection(7));
    // the DSP hands the freed id to the next creation
    SVapiChnl *next = create(8);
    ASSERT_NE(nullptr, next);
    // The new connection gets the very id the lost one had, and the request after it shows that
    // answers on that id reach the new record.
    EXPECT_EQ(old_id, next->usDSPChannelId);
    EXPECT_EQ(SUCCESS, run([](SUserRequest *u) { return VAPI_StopTone(8, 0, u); }));
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
}

TEST_F(Features, ABlockingCreationWhoseChannelIsRefusedLeaksNothing) {
    refuse(SUPVSR_CREATE_CHANNEL);
    // The null request makes the call block, so the DSP's refusal comes back as the return value,
    // and the half-made record must be gone by then.
    EXPECT_EQ(-5, blocking_call([] { return VAPI_CreateConnection(0, 7, eVOIP, 3, 0, nullptr, nullptr); }));
    EXPECT_EQ(nullptr, DMGR_GetConnection(7));
}

TEST_F(Features, T38OptionsOfAT38Connection) {
    SVapiChnl *fax = create(8, eFOIP, 4);
    ASSERT_NE(nullptr, fax);
    const uint16_t ch = fax->usDSPChannelId;
    ST38Options same{};
    same.stFaxOpts = foip(fax)->stFaxOpt;
    // Byte 7 is made to differ from the record, so the unchanged row also proves that this byte
    // takes no part in the comparison.
    same.stFaxOpts.aucOpt[7] ^= 0x5A;  // the reserved byte is no option
    same.ucFaxTxLevel = static_cast<uint8_t>(foip(fax)->uiFaxLevel);
    struct Case {
        const char *what;
        std::function<void(ST38Options &)> change;
        Lines sent;
    } cases[] = {
        {"unchanged", [](ST38Options &) {}, {}},
        {"kept", [](ST38Options &o) { o.bUseExistingOpts = 1, o.ucFaxTxLevel ^= 1; }, {}},
        {"a new level", [](ST38Options &o) { o.ucFaxTxLevel ^= 1; }, {"2/0 8026"}},
        {"new options", [](ST38Options &o) { o.stFaxOpts.uiOpt1 ^= 1; }, {"2/0 8003"}},
        {"both", [](ST38Options &o) { o.stFaxOpts.uiOpt2 ^= 1, o.ucFaxTxLevel ^= 2; }, {"2/0 8003", "2/0 8026"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        // Earlier rows have changed the record, so the baseline is read again; each row then
        // differs from it only by its own change.
        same.stFaxOpts.aucOpt[7] = static_cast<uint8_t>(foip(fax)->stFaxOpt.aucOpt[7] ^ 0x5A);
        same.stFaxOpts.uiOpt1 = foip(fax)->stFaxOpt.uiOpt1;
        same.stFaxOpts.uiOpt2 = foip(fax)->stFaxOpt.uiOpt2;
        same.ucFaxTxLevel = static_cast<uint8_t>(foip(fax)->uiFaxLevel);
        ST38Options o = same;
        k.change(o);
        // When nothing differs there is no command to wait for, so the request ends inside the
        // launch with SUCCESS.
        const int32_t launch = k.sent.empty() ? SUCCESS : VAPI_ERR_PENDING;
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_ConfigureT38Options(8, &o, u); }, launch));
        EXPECT_EQ(k.sent, codes(ch));
        // The kept row passes a changed level that must not be stored, so it is left out of this
        // comparison.
        if (!o.bUseExistingOpts) {
            EXPECT_EQ(o.ucFaxTxLevel, foip(fax)->uiFaxLevel);
            EXPECT_EQ(o.stFaxOpts.uiOpt1, foip(fax)->stFaxOpt.uiOpt1);
        }
    }
}

TEST_F(Features, T38OptionsOfAVoipConnectionWaitForTheSwitchOver) {
    SVapiChnl *c = create(7);
    ASSERT_NE(nullptr, c);
    ST38Options o = t38_options(4, 3);
    EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_ConfigureT38Options(7, &o, u); }, SUCCESS));
    EXPECT_TRUE(dsp::model().log().empty());
    // Nothing is sent for a VoIP connection: the options and the trigger mask are only stored in
    // its record, ready for the switch-over.
    EXPECT_EQ(3u, voip(c)->stFaxOpt.uiOpt1);
    EXPECT_EQ(4u, voip(c)->uiFaxLevel);
    EXPECT_EQ(1u, voip(c)->stFaxSwitch.uiEnable);
    EXPECT_EQ(eLOCAL_CNG | eREM_ANS, voip(c)->stFaxSwitch.usTriggers);
    // kept options: only the switch-over settings change
    ST38Options k = t38_options(7, 0);
    // Level 7 and option 0 differ from the stored 4 and 3, so the checks below would show it if
    // the keep flag were ignored.
    k.bUseExistingOpts = 1;
    k.bEnableFaxAutoSwitch = 0;
    EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_ConfigureT38Options(7, &k, u); }, SUCCESS));
    EXPECT_EQ(4u, voip(c)->uiFaxLevel);
    EXPECT_EQ(0u, voip(c)->stFaxSwitch.uiEnable);
    // options the fax builders refuse are refused here, nothing changed
    ST38Options bad = t38_options(16, 0);
    // Level 16 is refused here and option value 4 just below, each with the other value in range.
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VAPI_ConfigureT38Options(7, &bad, nullptr));
    bad = t38_options(1, 4);
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VAPI_SwitchToT38(7, &bad, nullptr));
    // Still the level from the first call: neither refusal touched the record, and the connection
    // did not become T.38.
    EXPECT_EQ(4u, voip(c)->uiFaxLevel);
    EXPECT_EQ(eVOIP, c->usConnType);
}

// ---- time-outs ----

TEST_F(Features, EveryWaitingStateEndsAfterThirtySecondsWithoutAnswer) {
    device_ip_ready();
    ASSERT_TRUE(voice_and_fax());
    SIPAddrInfo a = single_address(0x0A000002);
    SIpParams ip{1, 2, 3, 4};
    ST38Options o = t38_options(5, 1);
    // Each row names the function whose answer is withheld, and so the state in which its request
    // gets stuck. The switch-over comes last and is followed up on the device, so no later row
    // needs connection 7.
    struct Case {
        const char *what;
        uint16_t fcode;
        std::function<int32_t(SUserRequest *)> start;
        uint32_t next_on;        // the channel's next request: 0 the device, else a connection
    } cases[] = {
        {"tone", TONE_GEN, [](SUserRequest *u) { return VAPI_StartTone(7, 0, 1, 0, u); }, 7},
        {"tone off", TONE_OFF, [](SUserRequest *u) { return VAPI_StopTone(7, 0, u); }, 7},
        {"TDM", FC_TDM_SETUP, [](SUserRequest *u) { return VAPI_SetTDMParams(0, &astTdmSetupParams_g, u); }, 0},
        {"Ethernet header", SET_ETH_HDR_CHANNEL,
         [](SUserRequest *u) { return VAPI_SetEthMac(7, eREQ_CONN, kSrcMac, kDstMac, u); }, 7},
        {"device address", FC_SET_IP_ADDR, [&](SUserRequest *u) { return VAPI_SetDeviceIPAddr(0, &a, u); }, 0},
        {"connection IP header", SET_IP_HDR_CHANNEL, [&](SUserRequest *u) { return VAPI_SetConnIpParams(7, &ip, u); },
         7},
        {"T.38 options", FAX_OPT, [&](SUserRequest *u) { return VAPI_ConfigureT38Options(8, &o, u); }, 8},
        {"switch-over's destruction", SUPVSR_DESTROY_CHANNEL,
         [](SUserRequest *u) { return VAPI_SwitchToT38(7, nullptr, u); }, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The rule of the previous row must go first, or this row would withhold two functions.
        dsp::model().clear_rules();
        withhold(k.fcode);
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        ASSERT_EQ(VAPI_ERR_PENDING, k.start(&u));
        settle();
        // Without an answer the request just waits: no callback may come before the clock moves.
        EXPECT_EQ(0, obs.callback_count());
        // One second past the limit of thirty, on the virtual clock, so the test does not really
        // wait.
        advance(31);
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(VAPI_ERR_TIMEOUT, obs.status);
        dsp::model().clear_rules();
        // A request that timed out must leave the queue, or the next one on the same channel would
        // wait behind it; this one has to be sent and answered.
        const int32_t next = k.next_on ? run([&](SUserRequest *n) { return VAPI_StopTone(k.next_on, 0, n); })
                                       : run([](SUserRequest *n) { return VAPI_SetEthMac(0, eREQ_DEVICE, kSrcMac,
                                                                                         kDstMac, n); });
        EXPECT_EQ(SUCCESS, next);
        EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
        o.ucFaxTxLevel ^= 1, o.stFaxOpts.uiOpt1 ^= 1;  // the next round differs again
    }
}

// ---- ends inside the launch ----

TEST_F(Features, EndsInsideTheLaunchReturnOnceWithoutCallback) {
    ASSERT_TRUE(voice_and_fax());
    SIPAddrInfo a = single_address(0x0A000002);
    SIpParams ip{1, 2, 3, 4};
    ST38Options o = t38_options(5, 1);
    // Every row must deliver its status through the return value only. The changes arrange makes
    // to the device stay in force for the rows that follow.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::function<int32_t(SUserRequest *)> call;
        int32_t status;
    } cases[] = {
        {"switch-over of a T.38 connection", [] {}, [](SUserRequest *u) { return VAPI_SwitchToT38(8, nullptr, u); },
         VAPI_ERR_T38_SWITCH_REFUSED},
        {"device address without Ethernet header", [this] { dev_->bEthHdrSet = 0; },
         [&](SUserRequest *u) { return VAPI_SetDeviceIPAddr(0, &a, u); }, VAPI_ERR_INVALID_OPERATION},
        {"connection header in IP mode 0", [this] { dev_->uiIpMode = 0; },
         [&](SUserRequest *u) { return VAPI_SetConnIpParams(7, &ip, u); }, VAPI_ERR_INVALID_OPERATION},
        {"address send fails in the skipped-to state",
         [this] {
             // With the Ethernet header and the IP service both marked as set, the request skips
             // straight to the address command, and the single injected error hits that one.
             dev_->bEthHdrSet = 1;
             dev_->uiIpMode = 1;
             pal_dsp_inject_send_error(EIO, 1);
         },
         [&](SUserRequest *u) { return VAPI_SetDeviceIPAddr(0, &a, u); }, GTL_ERR_ADAPTER_FAILED},
        {"Ethernet header send fails in the skipped-to state",
         [] { pal_dsp_inject_send_error(EIO, 1); },
         [](SUserRequest *u) { return VAPI_SetEthMac(0, eREQ_DEVICE, kSrcMac, kDstMac, u); }, GTL_ERR_ADAPTER_FAILED},
        {"T.38 options of a VoIP connection", [] {}, [&](SUserRequest *u) { return VAPI_ConfigureT38Options(7, &o, u); },
         SUCCESS},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        dsp::model().clear_log();
        k.arrange();
        ReqObs obs;
        SUserRequest u = tg_test::observed(&obs);
        EXPECT_EQ(k.status, k.call(&u));
        // Cleared whether or not the call used it, so that settle() runs with sends working.
        pal_dsp_inject_send_error(0, 0);
        settle();
        // The caller already has the result from the return value; a callback on top would report
        // the same end twice.
        EXPECT_EQ(0, obs.callback_count());
        EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
        // The rows that end without trying to send must leave the log empty; the failed sends are
        // not held to that.
        if (k.status != GTL_ERR_ADAPTER_FAILED) {
            EXPECT_TRUE(dsp::model().log().empty());
        }
    }
}

// ---- the public functions' checks, in order ----

TEST_F(Features, ChecksRunInOrderEachWithItsLine) {
    SVapiChnl *c = create(7);
    SVapiChnl *other = create(9);
    ASSERT_TRUE(c && other);
    ASSERT_NE(nullptr, DMGR_AddConf(dev_, 5, 300));
    // A message holds only a pointer to its builder's fifo. A deque does not move its elements on
    // emplace_back, whereas a growing vector would and could leave earlier messages pointing at
    // moved builders.
    std::deque<tg_test::MsgBuilder> built;  // each message's fifo stays where it was built
    const auto msg_of = [&](uint32_t size, uint16_t fcode) {
        tg_test::MsgBuilder &mb = built.emplace_back(kSup);
        mb.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, fcode, {0, 0, 0});
        SGtlMsg m = *mb.msg();
        // Only the stated size changes, not the buffer, so a 9-byte fifo can be claimed for a
        // longer command.
        m.fifo_size = size;
        return m;
    };
    SGtlMsg pt{};
    STdmSetupParams tdm = astTdmSetupParams_g;
    // Several rows carry two faults, and the expected code shows which check comes first: device 9
    // with connection 7 gives the connection error, while device 9 with law 2 gives the device
    // error.
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t code;
        const char *line;
    } cases[] = {
        {"creation: id in use before the device", [] { return VAPI_CreateConnection(9, 7, eVOIP, 3, 0, nullptr, nullptr); },
         VAPI_ERR_INVALID_CONNID, "Connection 7 already exists\n"},
        {"creation: law 2", [] { return VAPI_CreateConnection(0, 30, eVOIP, 3, 2, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_CreateConnection: Invalid ucAU_Law. \n"},
        {"creation: no device", [] { return VAPI_CreateConnection(9, 30, eVOIP, 3, 2, nullptr, nullptr); },
         VAPI_ERR_INVALID_DEVID, "Invalid device id\n"},
        {"tone 84", [] { return VAPI_StartTone(7, 0, 84, 0, nullptr); }, VAPI_ERR_INVALID_PARAM, "Invalid Tone ID 84\n"},
        {"tone: no connection before the tone id", [] { return VAPI_StartTone(70, 0, 84, 0, nullptr); },
         VAPI_ERR_INVALID_CONNID, "VAPI_StartTone: Invalid connection id\n"},
        {"tone: direction 2", [] { return VAPI_StartTone(7, 2, 83, 0, nullptr); }, VAPI_ERR_INVALID_PARAM,
         "Invalid Direction \n"},
        {"tone: country 2", [] { return VAPI_StartTone(7, 0, 83, 2, nullptr); }, VAPI_ERR_INVALID_PARAM,
         "Invalid Country Code \n"},
        {"Ethernet header: level 2", [] { return VAPI_SetEthMac(7, 2, kSrcMac, kDstMac, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetEthMac: Invalid level 2\n"},
        {"Ethernet header: null MAC before the id", [] { return VAPI_SetEthMac(70, 0, kSrcMac, nullptr, nullptr); },
         VAPI_ERR_NULL_POINTER_PASSED, "VAPI_SetEthMac: Invalid Src Mac Addr or Dest Mac Addr\n"},
        {"pass-through: level 3", [&] { pt = msg_of(12, 0x8014); return VAPI_PassThru(7, 3, &pt, nullptr, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_PassThru: Invalid Cmd Level 3\n"},
        {"pass-through: null message", [] { return VAPI_PassThru(7, 0, nullptr, nullptr, nullptr, nullptr); },
         VAPI_ERR_NULL_POINTER_PASSED, "VAPI_PassThru: Invalid pstMsg\n"},
        {"pass-through: null fifo",
         [&] {
             // A fresh message has a null fifo; the size of 12 leaves the pointer as the only
             // fault.
             pt = SGtlMsg{};
             pt.fifo_size = 12;
             return VAPI_PassThru(7, 0, &pt, nullptr, nullptr, nullptr);
         },
         VAPI_ERR_NULL_POINTER_PASSED, "VAPI_PassThru: Invalid fifo\n"},
        {"pass-through: a 9-byte conference fifo",
         [&] { pt = msg_of(9, FC_CONF_DTS); return VAPI_PassThru(300, 2, &pt, nullptr, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_PassThru: conference command too short (9)\n"},
        {"pass-through: another conference function",
         [&] { pt = msg_of(12, 0x9310); return VAPI_PassThru(300, 2, &pt, nullptr, nullptr, nullptr); },
         VAPI_ERR_UNSUPP_FEATURE, "This conference command is not supp thru VAPI_PassThru\n"},
        {"pass-through: no conference",
         [&] { pt = msg_of(12, FC_CONF_DTS); return VAPI_PassThru(301, 2, &pt, nullptr, nullptr, nullptr); },
         VAPI_ERR_INVALID_CONFID, "Invalid Conf id 301\n"},
        {"TDM: no parameters", [] { return VAPI_SetTDMParams(0, nullptr, nullptr); }, VAPI_ERR_INVALID_PARAM,
         "Invalid TDM Parameters \n"},
        {"TDM: device not up",
         [&] {
             // The state is put back before the row returns, since later rows need the device up.
             dev_->eState = eDEV_OPENED;
             const int32_t rc = VAPI_SetTDMParams(0, &tdm, nullptr);
             dev_->eState = eDEV_UP;
             return rc;
         },
         VAPI_ERR_BOOT_STATE, "VAPI_SetTDMParams: Device is not up.\n"},
        {"loopback 7: connection 2 on another device",
         [&] {
             // Connection 9 exists but is detached from the device for this one call, so the pair
             // is refused although both ids are known.
             other->pstDev = nullptr;
             const int32_t rc = VAPI_Loopback(7, 9, eLOOP_THC, nullptr);
             other->pstDev = dev_;
             return rc;
         },
         VAPI_ERR_INVALID_CONNID, "Loopback 7 & 9: Invalid ConnId"},
        {"loopback 5: connection 2 is connection 1", [] { return VAPI_Loopback(7, 7, eLOOP_VOIP_PAIR, nullptr); },
         VAPI_ERR_INVALID_CONNID, "Loopback 7 & 7: Invalid ConnId"},
        {"device address: list of 11", [] {
             SIPAddrInfo a = single_address(1);
             a.bIsMultipleMode = eIP_ADDR_LIST;
             a.ucNumOfSrcIpAddr = 11;
             return VAPI_SetDeviceIPAddr(0, &a, nullptr);
         },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetDeviceIPAddr: Invalid address count 11\n"},
        {"device address: mode 2", [] {
             SIPAddrInfo a = single_address(1);
             a.bIsMultipleMode = 2;
             return VAPI_SetDeviceIPAddr(0, &a, nullptr);
         },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetDeviceIPAddr: Invalid address mode\n"},
        {"device address: second of three is 0", [] {
             SIPAddrInfo a = single_address(1);
             // Slots 0 and 2 are filled and slot 1 keeps the zero from single_address(), so the
             // error has to name index 1.
             a.bIsMultipleMode = eIP_ADDR_LIST;
             a.ucNumOfSrcIpAddr = 3;
             a.auiDevIPAddress[2] = 3;
             return VAPI_SetDeviceIPAddr(0, &a, nullptr);
         },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetDeviceIPAddr:Invalid SrcIpAddr at index 1\n"},
        {"connection header: no record", [] { return VAPI_SetConnIpParams(7, nullptr, nullptr); },
         VAPI_ERR_INVALID_PARAM, "VAPI_SetConnIpParams: Invalid IP params passed\n"},
        {"T.38 options: none", [] { return VAPI_ConfigureT38Options(7, nullptr, nullptr); },
         VAPI_ERR_NULL_POINTER_PASSED, "Invalid parameter\n"},
        {"switch-over: no connection", [] { return VAPI_SwitchToT38(70, nullptr, nullptr); }, VAPI_ERR_INVALID_CONNID,
         "Connection 70 does not exist\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        int32_t rc = 0;
        const std::string out = CapturedStdout([&] { rc = k.call(); });
        EXPECT_EQ(k.code, rc);
        // The line is searched for rather than compared as a whole, because other output may
        // surround it.
        EXPECT_NE(std::string::npos, out.find(k.line)) << out;
    }
    // Checked once for the whole table: no refused call may have sent a command or left one
    // queued.
    EXPECT_TRUE(dsp::model().log().empty());
    EXPECT_EQ(0u, vapi_stat.vapi_frames_queued);
    // Takes the conference number, 5, and not the id 300 that the public calls use.
    DMGR_RemoveConf(dev_, 5);
}

TEST_F(Features, ConferencePassThroughSetsTheCallersMessage) {
    SVapiConf *conf = DMGR_AddConf(dev_, 5, 300);
    ASSERT_NE(nullptr, conf);
    conf->usConfNo = 5;
    // the caller addresses the conference's connection channel 7
    tg_test::MsgBuilder mb(7);
    mb.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, FC_CONF_DTS, {0, 0, 0});
    // This copies the struct but not the fifo, so m still points into mb's buffer, and what the
    // library writes there is read back through mb.
    SGtlMsg m = *mb.msg();
    EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_PassThru(300, eREQ_CONF, &m, u, nullptr, nullptr); }));
    EXPECT_EQ(0xFFFF, m.param2);
    // Bytes 8 and 9 are the second parameter word, low byte first. It was built as 0 and now holds
    // the conference's number.
    EXPECT_EQ(5, mb.fifo()[8] | mb.fifo()[9] << 8);
    // Although the message was built for channel 7, the command leaves on the supervisor channel.
    EXPECT_EQ((Lines{"6/0 9316: 0 5 0"}), transcript(kSup));
    // another function: refused, param2 set all the same
    tg_test::MsgBuilder other(7);
    other.add(DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, 0x9310, {0, 0, 0});
    EXPECT_EQ(VAPI_ERR_UNSUPP_FEATURE, VAPI_PassThru(300, eREQ_CONF, other.msg(), nullptr, nullptr, nullptr));
    // param2 is overwritten before the function code is checked, so a caller who gets the refusal
    // must not reuse the message as if it were untouched.
    EXPECT_EQ(0xFFFF, other.msg()->param2);
    DMGR_RemoveConf(dev_, 5);
}

TEST_F(Features, PassThroughAnswersAndFifoSizes) {
    SVapiChnl *c = create(7);
    ASSERT_NE(nullptr, c);
    tg_test::MsgBuilder mb(c->usDSPChannelId);
    mb.add(DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, TONE_OFF, {0, 0});
    // The real command sits at the start of a zeroed 300-byte buffer, so only the stated size is
    // unusual.
    uint8_t fifo[300] = {};
    memcpy(fifo, mb.fifo(), mb.msg()->fifo_size);
    SGtlMsg m = *mb.msg();
    m.fifo = fifo;
    m.fifo_size = 300;
    int32_t rc = 0;
    // a 300-byte fifo: the warning, and the command goes out
    const std::string out = CapturedStdout([&] { rc = run([&](SUserRequest *u) { return VAPI_PassThru(7, 0, &m, u, nullptr, nullptr); }); });
    EXPECT_EQ(SUCCESS, rc);
    EXPECT_NE(std::string::npos, out.find("VAPI_PassThru: Warning fifo lenght out of range (300)\n"));
    // a short output length: buffer and length untouched
    m.fifo_size = mb.msg()->fifo_size;
    uint8_t answer[64];
    // The fill pattern makes any write to the buffer visible, even a single zero byte.
    memset(answer, 0xEE, sizeof answer);
    uint32_t len = 4;
    // An output length too small for the answer does not fail the call: it returns SUCCESS and
    // delivers no answer.
    EXPECT_EQ(SUCCESS, blocking_call([&] { return VAPI_PassThru(7, 0, &m, nullptr, answer, &len); }));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(0xEE, answer[0]);
    // On entry len is the room in the buffer; on return it is the length of the answer.
    len = sizeof answer;
    EXPECT_EQ(SUCCESS, blocking_call([&] { return VAPI_PassThru(7, 0, &m, nullptr, answer, &len); }));
    EXPECT_GE(len, 10u);
    EXPECT_LT(len, sizeof answer);
}

TEST_F(Features, CreationAndLoopbackArguments) {
    for (uint8_t law : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(law));
        const uint32_t conn = 40u + law;
        EXPECT_EQ(SUCCESS, run([&](SUserRequest *u) { return VAPI_CreateConnection(0, conn, eVOIP, 3, law, u, nullptr); }));
        SVapiChnl *c = DMGR_GetConnection(conn);
        ASSERT_NE(nullptr, c);
        // The law argument ends up in this bit of the record, so both values are tried.
        EXPECT_EQ(law, voip(c)->stVceOpt.ucW1Bit0);
    }
    // type 1 ignores connection 2 altogether
    EXPECT_EQ(SUCCESS, run([](SUserRequest *u) { return VAPI_Loopback(40, 12345, 1, u); }));
}

TEST_F(Features, DestroyRaisesTheEndPlayingCountFirst) {
    SVapiChnl *c = create(7);
    ASSERT_NE(nullptr, c);
    // Two more playings were started than ended, so the destroy has to raise the end count from 1
    // to 3.
    c->uiStartPlayCount = 3;
    c->uiEndPlayCount = 1;
    // Holding back the answer keeps the record alive, so that it can still be read after the
    // destroy was launched.
    withhold(SUPVSR_DESTROY_CHANNEL);
    ReqObs obs;
    SUserRequest u = tg_test::observed(&obs);
    ASSERT_EQ(VAPI_ERR_PENDING, VAPI_DestroyConnection(7, &u));
    // Already true when the call returns, before the DSP has answered. After the release below the
    // record is gone and c must not be read.
    EXPECT_EQ(3u, c->uiEndPlayCount);
    EXPECT_EQ(eCHNL_DESTROYING, c->eState);
    settle();
    dsp::model().release();
    settle();
    EXPECT_EQ(SUCCESS, obs.status);
}

}  // namespace
