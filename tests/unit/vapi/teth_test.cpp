// The Ethernet transport against the DSP model: the MAC table, messages as
// the DSP sees them, received frames the adapter must drop, and the
// receive thread's end.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/dsp_fixture.h"

namespace {

using tg_test::DspFixture;
using tg_test::MsgBuilder;
using tg_test::recorder;

// Opens devices on the transport, writes messages or lets the DSP model speak, and compares the
// model's command log with what the receive callback recorded. A Teth test calls exchange() itself
// once its writes are done, so the log and the recorder are read only after that step. TethThread
// sets automatic_ instead, so its test waits on the recorder. Both ends are reached through
// dsp::model() and recorder(), and the transport's own state is checked through its globals.
class Teth : public DspFixture {};

// Worked by hand, 0x1B1C ^ 0x1D1E is 0x0602, and the low ten bits leave 0x202. The second half
// opens two devices with one MAC and looks at that bucket directly.
TEST_F(Teth, MacTableBucketsAndTheFirstRegistrationOfAMac) {
    // ((0x1B1C ^ 0x1D1E) & 0x3FF)
    EXPECT_EQ(0x202u, TETH_MacBucket(dsp::kDefaultMac.data()));
    // 0x1234 ^ 0x5678 is 0x444C, which masks to 0x04C; the first two bytes do not enter the sum.
    const uint8_t other[6] = {0, 0, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0x04Cu, TETH_MacBucket(other));

    SDSPEUserData rows[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        rows[i].uiDevId = 4 + i;
        rows[i].bDefaultChnls = 1;
        memcpy(rows[i].aucDevMac, dsp::kDefaultMac.data(), 6);
        rows[i].pcItfName = "eth1";
        rows[i].bAckRequired = 1;
    }
    USR_SetDeviceTable(rows, 2);
    ASSERT_EQ(SUCCESS, GTL_Init(tg_test::DspRecorder::callback));
    ASSERT_EQ(SUCCESS, GTL_Open(4));
    ASSERT_EQ(SUCCESS, GTL_Open(5));
    SEthDevNode *n = apstEthTable[0x202].load();
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(0, memcmp(n->mac, dsp::kDefaultMac.data(), 6));
    EXPECT_EQ(4u, n->devid);
    // Both opens succeeded, yet the bucket holds a single node: an equal MAC is not chained a
    // second time.
    EXPECT_EQ(nullptr, n->next.load());

    dsp::model().indicate(dsp::kDefaultMac, dsp::kSupervisor, 6, 3, 0x9305, {0, 1, 2});
    exchange();
    auto rx = recorder().take();
    ASSERT_EQ(1u, rx.size());
    EXPECT_EQ(4u, rx[0].devid) << "frames of that MAC belong to the first device";
}

TEST_F(Teth, MessagesReachTheDspInTheSocketForm) {
    start();
    // one command of Length 10: 12 bytes of fifo, 16 after the send stamp
    MsgBuilder one(dsp::kSupervisor);
    // A fifo command is 6 bytes of header and 2 per word, so two words give Length 10, filled up
    // to 12.
    one.add(6, 0, 0x0100, {0, 1});
    EXPECT_EQ(12, one.msg()->param1);
    // The stamp puts its number in the first command's index byte and lengthens the message by 4.
    one.stamp(5);
    EXPECT_EQ(16, one.msg()->param1);
    ASSERT_EQ(SUCCESS, GTL_Write(0, one.msg()));
    // three commands of Lengths 10, 12 and 22 at offsets 0, 12, 24
    MsgBuilder three(dsp::kSupervisor);
    three.add(6, 0, 0x0302, {0, 1}).add(6, 0, 0x0303, {0, 2, 3}).add(6, 1, 0x0304, {0, 1, 2, 3, 4, 5, 6, 7});
    three.stamp(7);
    // 12 + 12 + 24 bytes of commands, the 22 being filled up to 24, and 4 for the stamp.
    EXPECT_EQ(52, three.msg()->param1);
    EXPECT_EQ(52u, three.msg()->fifo_size);
    EXPECT_EQ(12, three.fifo()[12]);
    EXPECT_EQ(22, three.fifo()[24]);
    ASSERT_EQ(SUCCESS, GTL_Write(0, three.msg()));
    exchange();

    // a boot command as the builder leaves it for the encapsulation
    // (BRMSetClock: header and the word 0x1400 swapped)
    uint8_t clock[8] = {3, 0, 4, 12, 0, 0, 0x14, 0x00};
    // A fifo command starts with Length, index, type, class. This boot command already has each
    // pair the other way round: index 3, Length 0, class 4, type 12.
    SGtlMsg boot{GTL_MSG_BOOT, 8, dsp::kSupervisor, 0, 8, clock};
    ASSERT_EQ(SUCCESS, GTL_Write(0, &boot));
    // the MAC assignment goes to every DSP on the link
    uint8_t assign[20] = {0, 0, 4, 27, 0, 0, 0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
                          0x02, 0x10, 0x10, 0x10, 0x00, 0x65, 0x88, 0x9B};
    SGtlMsg mass{GTL_MSG_BOOT, 20, dsp::kSupervisor, 0, 20, assign};
    ASSERT_EQ(SUCCESS, GTL_Write(0, &mass));
    EXPECT_EQ(0u, exchange()) << "boot commands are logged, not answered";

    using W = std::vector<uint16_t>;
    struct Want {
        uint32_t frame;
        uint8_t index, length, cls, type;
        uint16_t fcode;
        W words;
        bool broadcast;
    } want[] = {
        // the parameter count covers Length filled up to 4
        {1, 5, 10, 6, 0, 0x0100, W{0, 1, 0}, false},
        {2, 7, 10, 6, 0, 0x0302, W{0, 1, 0}, false},
        {2, 0, 12, 6, 0, 0x0303, W{0, 2, 3}, false},
        {2, 0, 22, 6, 1, 0x0304, W{0, 1, 2, 3, 4, 5, 6, 7, 0}, false},
        // boot parameters leave in network order
        {3, 3, 0, 4, 12, 0, W{0x1400}, false},
        {4, 0, 0, 4, 27, 0, W{0x001A, 0x1B1C, 0x1D1E, 0x0210, 0x1010, 0x0065, 0x889B}, true},
    };
    // The log spans both exchanges. Frames count from 1, and the three commands of one message
    // share frame 2.
    auto log = dsp::model().log();
    ASSERT_EQ(sizeof want / sizeof want[0], log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        const auto &c = log[i];
        EXPECT_EQ(want[i].frame, c.frame);
        EXPECT_EQ(dsp::kSupervisor, c.channel);
        EXPECT_EQ(want[i].index, c.index);
        EXPECT_EQ(want[i].length, c.length);
        EXPECT_EQ(want[i].cls, c.cls);
        EXPECT_EQ(want[i].type, c.type);
        EXPECT_EQ(want[i].fcode, c.fcode);
        EXPECT_EQ(want[i].words, c.words);
        EXPECT_EQ(want[i].broadcast, c.broadcast);
        EXPECT_FALSE(c.dropped);
    }

    // the answers: the first two frames' come back as two messages
    auto rx = recorder().take();
    ASSERT_EQ(2u, rx.size());
    EXPECT_EQ(12, rx[0].param1);
    EXPECT_EQ(12u + 12 + 12 + 4, rx[1].param1);
    // The answer echoes the stamp in its first command; the second command, 12 bytes on, has index
    // 0 as it was sent.
    EXPECT_EQ(7, rx[1].fifo[1]);
    EXPECT_EQ(0, rx[1].fifo[13]);
    EXPECT_EQ(4, rx[1].fifo[24 + 2]) << "the query's answer is type 4";

    // what cannot leave, or is refused by the socket, fails the write
    uint8_t empty[8] = {};
    // All eight bytes are zero, so the Length byte is 0 and there is no command to send.
    SGtlMsg none{GTL_MSG_FIFO, 8, dsp::kSupervisor, 0, 8, empty};
    EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, GTL_Write(0, &none));
    pal_dsp_inject_send_error(ENOBUFS, 1);
    // The same message was accepted above, so the failure can only come from the one injected send
    // error.
    EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, GTL_Write(0, one.msg()));
    EXPECT_EQ(0u, exchange());
    EXPECT_EQ(log.size(), dsp::model().log().size());
}

TEST_F(Teth, FramesTheAdapterCannotUseAreDroppedWhole) {
    start();
    // In socket form the index comes first and Length is byte 1; the parameter count is in bytes 6
    // and 7, low byte first.
    auto ind = [] { return dsp::socket_cmd(6, 3, 0x9305, {0, 1, 2}); };
    struct Case {
        const char *what;
        std::function<void(dsp::Frame &)> spoil;
        int msg_id;  // what reaches the callback, -1: nothing
    } cases[] = {
        {"as sent", [](dsp::Frame &) {}, GTL_MSG_FIFO},
        {"Length 5", [](dsp::Frame &f) { f.cmds[0][1] = 5; }, -1},
        {"parameter count beyond Length", [](dsp::Frame &f) { f.cmds[0][6] = 20; }, -1},
        {"no command", [](dsp::Frame &f) { f.cmds.clear(); }, -1},
        {"12 commands", [&](dsp::Frame &f) { f.cmds.assign(12, ind()); }, -1},
        {"over-long command",
         [](dsp::Frame &f) {
             // The count is kept in step with the enlarged command: 800 is 0x320, so bytes 6 and 7
             // become 0x20 and 0x03.
             f.cmds[0].resize(8 + 2 * 800);
             f.cmds[0][6] = 800 & 0xFF;
             f.cmds[0][7] = 800 >> 8;
         },
         -1},
        {"unregistered MAC", [](dsp::Frame &f) { f.src[5] = 0x99; }, -1},
        {"kind 2", [](dsp::Frame &f) { f.kind = 2; }, GTL_MSG_RX_KIND2},
        {"kind 3", [](dsp::Frame &f) { f.kind = 3; }, GTL_MSG_RX_KIND3},
        {"kind 4", [](dsp::Frame &f) { f.kind = 4; }, -1},
    };
    // Each round spoils a fresh copy of the same good frame, so a drop is due to that row's change
    // alone.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dsp::Frame f;
        f.cmds.push_back(ind());
        c.spoil(f);
        ASSERT_TRUE(dsp::model().send_frame(f));
        exchange();
        auto rx = recorder().take();
        if (c.msg_id < 0) {
            EXPECT_TRUE(rx.empty());
        } else {
            ASSERT_EQ(1u, rx.size());
            EXPECT_EQ(c.msg_id, rx[0].msg_id);
            EXPECT_EQ(0u, rx[0].devid);
        }
    }
}

class TethThread : public DspFixture {
protected:
    TethThread() { automatic_ = true; }
};

TEST_F(TethThread, ShutdownWithTheThreadInSelectReturnsAtOnceAndStartsAgain) {
    start();
    usleep(50 * 1000);  // the thread sits in its 3-second select
    // The clock starts with nearly the whole 3-second select still to run, so a shutdown that
    // waited it out would exceed the 2-second limit.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(SUCCESS, GTL_Shutdown());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(2)) << "the select was woken, not waited out";
    EXPECT_EQ(0, bStartedCbThread_g.load());
    EXPECT_EQ(-1, iSockFd_g);

    // A second start after the shutdown must bring up a working receive path, not just succeed.
    start();
    dsp::model().indicate(dsp::kDefaultMac, dsp::kSupervisor, 6, 3, 0x9305, {0, 1, 2});
    EXPECT_TRUE(recorder().wait([](const std::vector<tg_test::RxMsg> &m) { return m.size() == 1; }));
}

}  // namespace
