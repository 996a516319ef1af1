// Boot loader and kernel entries on the flash model: what lands at which
// offset, the boot variables, the environment move of an older boot
// loader's board, and failing flash writes.
#include <string>

#include "tests/unit/web/web_fixture.h"

namespace {

using web_test::Payload;

class FlashInstall : public web_test::WebBoard {
protected:
    void SetUp() override {
        WebBoard::SetUp();
        ASSERT_EQ(0, setbootenv("CSP_sdram_base", "32"));
        ASSERT_EQ(0, setbootenv("CSP_sdram_size", "64"));
    }
    int Run(const std::string &img, std::string *out) {
        testing::internal::CaptureStdout();
        int r = DeMergeFile("/home/http", img.c_str(), 1);
        *out = testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(FlashInstall, KernelSectorBySector) {
    const std::string kernel = Payload(0x24000, 3);
    std::string img = Image({{8, "kernel", kernel}}), out;
    EXPECT_EQ(1, Run(img, &out));
    EXPECT_TRUE(Flash(0x80000, 0x24000) == kernel);
    EXPECT_EQ(std::string(16, '\xFF'), Flash(0x80000 + 0x24000, 16)) << "nothing beyond the entry";
    EXPECT_TRUE(traces_.Has("DeMerge:: Kernel Flash write [0x00080000] size 65536 \r\n"));
    EXPECT_TRUE(traces_.Has("DeMerge:: Kernel Flash write [0x000a0000] size 16384 \r\n"));
    EXPECT_TRUE(traces_.Has("DeMerge:: Kernel Flash Update Success!! \r\n"));
    EXPECT_EQ("DeMergeFile: update, boot=0, kernel=1\n\r", out);
    EXPECT_EQ("16", Env("CSP_sdram_base"));
    EXPECT_EQ("16", Env("CSP_sdram_size"));
}

TEST_F(FlashInstall, AWrittenKernelSetsTheBootVariablesEvenWhenALaterEntryFails) {
    std::string img = Image({{8, "kernel", Payload(1000, 4)}, {2, "dsp", "x"}}), out;
    EXPECT_EQ(0, Run(img, &out));
    EXPECT_EQ("DeMergeFile: update, boot=0, kernel=1\n\r", out);
    EXPECT_EQ("16", Env("CSP_sdram_base"));
    EXPECT_EQ("16", Env("CSP_sdram_size"));
}

TEST_F(FlashInstall, FailingFlashWritesFailTheEntry) {
    struct Case {
        const char *what;
        int type;
        pal_fault_kind fault;
        const char *trace;
    } cases[] = {
        {"kernel, EIO", 8, PAL_FAULT_EIO, "DeMerge::Kernel Flash Update Fail!! [0 <==> 70000] \r\n"},
        {"kernel, short write", 8, PAL_FAULT_SHORT_WRITE, "DeMerge::Kernel Flash Update Fail!! [0 <==> 70000] \r\n"},
        {"boot loader, EIO", 0, PAL_FAULT_EIO, "DeMerge:: ARM Boot Update Fail!! [0 <==> 70000] \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        traces_.Clear();
        std::string img = Image({{c.type, "flash", Payload(70000, 5)}}), out;
        ASSERT_EQ(0, pal_fault_inject("/flash.img", c.fault, 100));
        EXPECT_EQ(0, Run(img, &out));
        pal_fault_clear();
        EXPECT_TRUE(traces_.Has(c.trace)) << traces_.Text();
        EXPECT_FALSE(traces_.Has("Update Success"));
        EXPECT_EQ("", out) << "no boot variables for a write that failed";
        EXPECT_EQ("32", Env("CSP_sdram_base"));
    }
}

TEST_F(FlashInstall, BootLoaderOnACurrentBoardLeavesTheEnvironmentAlone) {
    ASSERT_EQ(0, setbootenv("bootcmd", "oldcmd"));
    const std::string boot = Payload(0x15000, 6);
    std::string img = Image({{0, "armboot", boot}}), out;
    EXPECT_EQ(1, Run(img, &out));
    EXPECT_TRUE(Flash(0, 0x15000) == boot);
    EXPECT_TRUE(traces_.Has("DeMerge:: Armboot Get Env Addr [0x003f2000] \r\n"));
    EXPECT_FALSE(traces_.Has("Armboot Update MAC"));
    EXPECT_TRUE(traces_.Has("DeMerge:: ARM Boot write [0x00010000] size 20480 \r\n"));
    EXPECT_TRUE(traces_.Has("DeMerge:: ARM Boot Update Success!! \r\n"));
    EXPECT_EQ("oldcmd", Env("bootcmd"));
    EXPECT_EQ("DeMergeFile: update, boot=1, kernel=0\n\r", out);
}

// An environment elsewhere is copied to 0x3F0000-0x3F7FFF first: the MAC
// sector (the one below the environment), the environment, its two-part
// backup (the sector above), read before anything is written.
TEST_F(FlashInstall, BootLoaderMovesAnOlderEnvironment) {
    struct Case {
        int32_t env, mac, backup;
        bool erase;  // the old backup lies outside the copies
    } cases[] = {{0x3F6000, 0x3F4000, 0x3F8000, true}, {0x3E0000, 0x3D0000, 0x3F0000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.env));
        ASSERT_EQ(0, hw::flash_model()->set_env_sector(static_cast<uint32_t>(c.env)));
        ASSERT_EQ(0, setbootenv("bootcmd", "oldcmd"));
        const std::string mac = Payload(0x2000, 10), backup = Payload(0x4000, 11);
        SetFlash(c.mac, mac);
        SetFlash(c.backup, backup);
        const std::string env = Flash(c.env, 0x2000);
        traces_.Clear();
        const std::string boot = Payload(0x11000, 12);
        std::string img = Image({{0, "armboot", boot}}), out;
        EXPECT_EQ(1, Run(img, &out));
        char t[64];
        snprintf(t, sizeof t, "DeMerge:: Armboot Get Env Addr [0x%08x] \r\n", static_cast<unsigned>(c.env));
        EXPECT_TRUE(traces_.Has(t));
        EXPECT_TRUE(traces_.Has("DeMerge:: Armboot Update MAC Write success [8192]!! \r\n"));
        EXPECT_TRUE(traces_.Has("DeMerge:: Armboot Update Config Write success [8192]!! \r\n"));
        EXPECT_TRUE(traces_.Has("DeMerge:: Armboot Update Config backup Write success [8192]!! \r\n"));
        EXPECT_TRUE(Flash(0x3F0000, 0x2000) == mac) << "the MAC copy";
        EXPECT_TRUE(Flash(0x3F2000, 0x2000) == env) << "the environment copy";
        EXPECT_TRUE(Flash(0x3F4000, 0x2000) == backup.substr(0, 0x2000)) << "the backup's first half";
        if (c.env != 0x3F6000) {  // there the environment itself lives on
            EXPECT_TRUE(Flash(0x3F6000, 0x2000) == backup.substr(0x2000)) << "the backup's second half";
        }
        EXPECT_EQ("bootdsp i", Env("bootcmd"));
        snprintf(t, sizeof t, "DeMerge:: Erase old env backup sector [0x%08x:16]!! \r\n", static_cast<unsigned>(c.backup));
        EXPECT_EQ(c.erase, traces_.Has(t));
        if (c.erase) {
            EXPECT_EQ(std::string(16, '\xFF'), Flash(c.backup, 16));
            EXPECT_TRUE(Flash(c.backup + 16, 0x4000 - 16) == backup.substr(16));
        }
        EXPECT_TRUE(Flash(0, 0x11000) == boot);
        EXPECT_EQ("DeMergeFile: update, boot=1, kernel=0\n\r", out);
        ASSERT_EQ(0, hw::flash_model()->set_env_sector(0x3F2000));
    }
}

TEST_F(FlashInstall, AFailedMoveStopsBeforeOffsetZero) {
    ASSERT_EQ(0, hw::flash_model()->set_env_sector(0x3F6000));
    ASSERT_EQ(0, setbootenv("CSP_sdram_base", "32"));
    const std::string before = Flash(0, 64);
    std::string img = Image({{0, "armboot", Payload(5000, 13)}}), out;
    ASSERT_EQ(0, pal_fault_inject("/flash.img", PAL_FAULT_EIO, 0));
    EXPECT_EQ(0, Run(img, &out));
    pal_fault_clear();
    EXPECT_TRUE(traces_.Has("DeMerge:: Armboot Update MAC Write Fail!! \r\n"));
    EXPECT_FALSE(traces_.Has("ARM Boot write"));
    EXPECT_EQ(before, Flash(0, 64));
    EXPECT_EQ("", out);
    EXPECT_EQ("32", Env("CSP_sdram_base"));
}

}  // namespace
