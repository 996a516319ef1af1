// The generic transport: device table, entries and interface blocks, the
// calls' refusals, and a start that fails part-way.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/dsp_fixture.h"

namespace {

using tg_test::DspFixture;

// Host MAC that row() puts into each row. Two of the table cases expect it back unchanged, because
// no address could be read for their interface names.
const uint8_t kDefaultHost[6] = {0x00, 0x00, 0x0A, 0x01, 0xB7, 0xDA};

// Builds one device-table row. The last byte of the device MAC is the low byte of devid, so a
// block filled from the wrong row shows up in the comparison. The name is kept as a pointer, so it
// has to outlive the row; the callers pass literals.
SDSPEUserData row(uint32_t devid, uint8_t type, uint32_t dflt, uint16_t chnls, const char *name,
                  uint16_t itf = GTL_ITF_DSPE) {
    SDSPEUserData r{};
    r.usItfType = itf;
    r.uiDevId = devid;
    r.ucDevType = type;
    r.bDefaultChnls = dflt;
    r.usMaxChnls = chnls;
    r.aucDevMac[5] = static_cast<uint8_t>(devid);
    memcpy(r.aucHostMac, kDefaultHost, 6);
    r.pcItfName = name;
    r.bAckRequired = 1;
    return r;
}

class Gtl : public DspFixture {};

TEST_F(Gtl, DeviceTableRowsBecomeEntriesAndInterfaceBlocks) {
    // Expected results beside each input row. With bDefaultChnls set, the row's own count is
    // ignored and the device type decides: the 9 given for type 0 becomes 400, for type 2 it
    // becomes 256, for type 5 it becomes 0. With the flag clear, the row's 77 stands. A name of 20
    // letters is cut to its first 16.
    struct Case {
        SDSPEUserData row;
        uint16_t chnls;
        const char *name;
        const uint8_t *host;
    } cases[] = {
        {row(20, 0, 1, 9, "eth1"), 400, "eth1", kEth1Mac},
        {row(21, 2, 1, 9, "eth1"), 256, "eth1", kEth1Mac},
        {row(22, 5, 1, 9, "eth1"), 0, "eth1", kEth1Mac},
        {row(23, 0, 0, 77, "eth0"), 77, "eth0", kEth0Mac},
        {row(24, 0, 1, 0, "abcdefghijklmnopqrst"), 400, "abcdefghijklmnop", kDefaultHost},
        {row(25, 1, 1, 0, "nosuch0"), 400, "nosuch0", kDefaultHost},
    };
    // The table is a separate copy because it is written in place: host MACs and links are read
    // back from it below, while c.row keeps the input. It is filled before data() is handed over,
    // since a later push_back could move the rows.
    std::vector<SDSPEUserData> rows;
    for (const Case &c : cases) rows.push_back(c.row);
    USR_SetDeviceTable(rows.data(), static_cast<uint32_t>(rows.size()));
    ASSERT_EQ(SUCCESS, GTL_Init(tg_test::DspRecorder::callback));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("device " + std::to_string(c.row.uiDevId));
        SGtlDspeItf blk{};
        SGtlItfInfo info{};
        // The caller supplies the block; pvItf must point to it before the query, which fills both
        // structures.
        info.pvItf = &blk;
        ASSERT_EQ(SUCCESS, GTL_QueryInterface(c.row.uiDevId, &info));
        EXPECT_EQ(GTL_ITF_DSPE, static_cast<int>(info.uiItfType));
        EXPECT_EQ(c.chnls, info.usMaxChnls);
        EXPECT_EQ(c.chnls, blk.usMaxChnls);
        EXPECT_EQ(c.row.ucDevType, info.ucDevType);
        EXPECT_STREQ(c.name, blk.pcItfName);
        EXPECT_EQ(0, memcmp(blk.aucDevMac, c.row.aucDevMac, 6));
        // the row's host MAC is the interface's; a failed read keeps the default
        EXPECT_EQ(0, memcmp(blk.aucHostMac, c.host, 6));
        EXPECT_EQ(0, memcmp(rows[i].aucHostMac, c.host, 6));
        // The rows are chained in table order, and the last one ends the chain with null.
        EXPECT_EQ(i + 1 < rows.size() ? &rows[i + 1] : nullptr, rows[i].pstNext);
    }
}

// No device table is set in this case, so the start uses a table of its own with ten devices. The
// refusals that follow depend on the order of the calls, as each one relies on the state the
// previous one left.
TEST_F(Gtl, TheFixedTableAndTheCallsRefusals) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(SUCCESS, GTL_Init(tg_test::DspRecorder::callback));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              out.find("Devid = 0 Host Mac = 2 10 10 10 0 65 Devid = 1 Host Mac = 2 10 10 10 0 64 "));
    EXPECT_EQ(10u, stGtlConfigData.uiNumDevices);

    struct Dev {
        uint32_t id;
        uint8_t last_mac;
        const char *name;
        uint32_t boot;
    } devs[] = {{0, 0x1E, "eth1", 0}, {1, 0x56, "eth0", 1}, {9, 0x5E, "eth0", 1}};
    for (const Dev &d : devs) {
        SCOPED_TRACE(d.id);
        SGtlDspeItf blk{};
        SGtlItfInfo info{};
        info.pvItf = &blk;
        ASSERT_EQ(SUCCESS, GTL_QueryInterface(d.id, &info));
        EXPECT_EQ(400, info.usMaxChnls);
        EXPECT_EQ(d.boot, info.bBootNeeded);
        EXPECT_EQ(d.last_mac, blk.aucDevMac[5]);
        EXPECT_STREQ(d.name, blk.pcItfName);
        EXPECT_EQ(1u, blk.bAckRequired);
    }

    // A well-formed message, so that a refusal can come only from the device: a command of length
    // 10 padded to 12, plus four closing zero bytes, makes 16.
    SGtlMsg msg{};
    uint8_t fifo[16] = {10, 1, 0, 2, 0x00, 0x80};
    msg.msg_id = GTL_MSG_FIFO;
    msg.fifo = fifo;
    msg.fifo_size = msg.param1 = 16;
    // Device 3 exists but was never opened, while 12 has no entry at all; the two get different
    // errors.
    EXPECT_EQ(GTL_ERR_NOT_OPEN, GTL_Write(3, &msg));
    EXPECT_EQ(GTL_ERR_INVALID_DEVID, GTL_Write(12, &msg));
    EXPECT_EQ(GTL_ERR_NULL_POINTER, GTL_Write(0, nullptr));
    SGtlItfInfo info{};
    // Here info itself is valid but its pvItf is null, which is refused just like a null info.
    EXPECT_EQ(GTL_ERR_NULL_POINTER, GTL_QueryInterface(0, &info));
    EXPECT_EQ(GTL_ERR_NULL_POINTER, GTL_QueryInterface(0, nullptr));
    EXPECT_EQ(GTL_ERR_INVALID_DEVID, GTL_Open(12));
    EXPECT_EQ(GTL_ERR_INVALID_DEVID, GTL_Reset(12));
    // The refused second start leaves the first one running, as the open that follows shows.
    EXPECT_EQ(GTL_ERR_ALREADY_INIT, GTL_Init(tg_test::DspRecorder::callback));

    EXPECT_EQ(SUCCESS, GTL_Open(0));
    EXPECT_EQ(GTL_ERR_ALREADY_OPEN, GTL_Open(0));
    // A reset does not close the device: the close after it still succeeds, and only the second
    // close is refused.
    EXPECT_EQ(SUCCESS, GTL_Reset(0));
    EXPECT_EQ(SUCCESS, GTL_Close(0));
    EXPECT_EQ(GTL_ERR_NOT_OPEN, GTL_Close(0));
    EXPECT_EQ(SUCCESS, GTL_Reset(3));  // open or not
    EXPECT_EQ(SUCCESS, GTL_Shutdown());
    EXPECT_EQ(GTL_ERR_NOT_INIT, GTL_Shutdown());
}

// The arguments are valid apart from the last call's, so the missing start is the only reason left
// for a refusal.
TEST_F(Gtl, EveryCallNeedsAnInitialisedTransport) {
    SGtlMsg msg{};
    SGtlDspeItf blk{};
    SGtlItfInfo info{};
    info.pvItf = &blk;
    EXPECT_EQ(GTL_ERR_NOT_INIT, GTL_Open(0));
    EXPECT_EQ(GTL_ERR_NOT_INIT, GTL_Close(0));
    EXPECT_EQ(GTL_ERR_NOT_INIT, GTL_Reset(0));
    EXPECT_EQ(GTL_ERR_NOT_INIT, GTL_Write(0, &msg));
    EXPECT_EQ(GTL_ERR_NOT_INIT, GTL_QueryInterface(0, &info));
    EXPECT_EQ(GTL_ERR_NOT_INIT, GTL_Shutdown());
    EXPECT_EQ(GTL_ERR_NULL_POINTER, GTL_Init(nullptr));
}

TEST_F(Gtl, AFailedStartLeavesNothingStartedAndCanBeRetried) {
    // no DSP behind family 27
    dspmodel_stop();
    // The adapter's own error comes through unchanged instead of being turned into a GTL code.
    EXPECT_EQ(TETH_ERR_START_FAILED, GTL_Init(tg_test::DspRecorder::callback));
    EXPECT_EQ(0, bGtlInit.load());
    EXPECT_EQ(nullptr, pastDevList);
    // The DSP model has to run again, or the next start could fail for this same reason and never
    // show the table's error.
    ASSERT_EQ(0, dspmodel_start(nullptr));

    // a row of an interface type no code knows
    SDSPEUserData rows[] = {row(1, 0, 1, 0, "eth1"), row(2, 0, 1, 0, "eth1", 3)};
    // The bad row stands second, behind a good one, so the checks below also cover anything the
    // start had already set up for the first.
    USR_SetDeviceTable(rows, 2);
    EXPECT_EQ(GTL_ERR_INVALID_ITF_TYPE, GTL_Init(tg_test::DspRecorder::callback));
    EXPECT_EQ(0, bGtlInit.load());
    EXPECT_EQ(0, startedEncaps.load());
    EXPECT_EQ(nullptr, pastDevList);

    // Dropping the table makes the retry use the fixed one, and no pointer to the local rows stays
    // behind.
    USR_SetDeviceTable(nullptr, 0);
    EXPECT_EQ(SUCCESS, GTL_Init(tg_test::DspRecorder::callback));
    EXPECT_EQ(1, bGtlInit.load());
}

// The next g_fail_left single allocations of g_fail_size bytes fail.
size_t g_fail_size;
int g_fail_left;
// Returning 1 makes the allocation fail, 0 lets it go ahead. Once the counter reaches 0 the hook
// lets everything through, so one start can lose exactly one allocation.
int fail_size(size_t count, size_t size) {
    if (count != 1 || size != g_fail_size || g_fail_left == 0) return 0;
    --g_fail_left;
    return 1;
}

// Each case picks its victim by size alone: the first single allocation of that many bytes fails.
// The receive-thread case passes manual as 0 because it needs the thread to be created.
TEST_F(Gtl, AllocationFailuresEndTheStartWithItsError) {
    struct Case {
        const char *what;
        size_t size;
        int manual;
        int rc;
    } cases[] = {
        // the copy of an interface name: no entry with a null name
        {"name copy", GTL_ITF_NAME_MAX + 1, 1, GTL_ERR_NOMEM},
        // the first entry's copy for the sorted array: the adapter's own
        // success after it does not hide it
        {"entry copy", sizeof(SGtlDevEntry), 1, GTL_ERR_NOMEM},
        // the receive thread's handle
        {"receive thread", sizeof(SThread), 0, TETH_ERR_START_FAILED},
    };
    SDSPEUserData rows[] = {row(1, 0, 1, 0, "eth1"), row(2, 0, 1, 0, "eth1")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        USR_SetDeviceTable(rows, 2);
        TETH_SetManualRcv(c.manual);
        g_fail_size = c.size;
        g_fail_left = 1;
        UT_SetAllocFailHook(fail_size);
        EXPECT_EQ(c.rc, GTL_Init(tg_test::DspRecorder::callback));
        // Taken off before the checks, so the second start runs with ordinary allocation.
        UT_SetAllocFailHook(nullptr);
        EXPECT_EQ(0, bGtlInit.load());
        EXPECT_EQ(0, startedEncaps.load()) << "the adapter was shut again";
        EXPECT_EQ(0, bStartedCbThread_g.load());
        EXPECT_EQ(nullptr, pastDevList);
        // nothing is left behind: a second start works (and LSan finds no leak)
        ASSERT_EQ(SUCCESS, GTL_Init(tg_test::DspRecorder::callback));
        // Without this shutdown the next case would get GTL_ERR_ALREADY_INIT instead of its own
        // error.
        ASSERT_EQ(SUCCESS, GTL_Shutdown());
    }
}

TEST_F(Gtl, ARefusedRegistrationGivesNoHandleAndTheOpenCanBeRetried) {
    ASSERT_EQ(SUCCESS, GTL_Init(tg_test::DspRecorder::callback));
    // The model refuses one registration; the second open succeeds without any call to lift the
    // failure.
    dsp::model().fail_registrations(EIO);
    EXPECT_EQ(GTL_ERR_ADAPTER_FAILED, GTL_Open(0));  // the address is released (LSan)
    EXPECT_TRUE(dsp::model().registrations().empty());
    // SUCCESS rather than GTL_ERR_ALREADY_OPEN shows that the failed open left the device closed.
    ASSERT_EQ(SUCCESS, GTL_Open(0));
    auto regs = dsp::model().registrations();
    ASSERT_EQ(1u, regs.size());
    EXPECT_EQ(dsp::kDefaultMac, regs[0].mac);
    EXPECT_EQ(kEth1Index, regs[0].ifindex);
    // The device's bAckRequired of 1 ends up as a noack of 0 in the registration.
    EXPECT_EQ(0, regs[0].noack);
    // shut down with the device still open: its handle goes too (LSan)
    EXPECT_EQ(SUCCESS, GTL_Shutdown());
}

}  // namespace
