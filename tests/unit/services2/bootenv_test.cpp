// Boot-environment and thread-name wrappers, through the platform's
// device node /dev/bootenv and its private-request dispatch.
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pal/pal.h"
#include "pal/taskinfo.h"
#include "platform/hw/bootenv_model.h"
#include "services/bootenv.h"
#include "services/threadname.h"
#include "services/netif.h"
#include "tests/support/fresh_board.h"

extern std::atomic<int> g_fdEnvMan;

namespace {

// The wrappers keep /dev/bootenv open once they opened it, as the program
// does for its life; each case starts without, on a fresh flash image.
void CloseEnvFd() {
    int fd = g_fdEnvMan.exchange(-1);
    if (fd >= 0) close(fd);
}

class BootEnvWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        tg_test_fresh_board();
        CloseEnvFd();
        ASSERT_EQ(hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "flash.img"), 0);
    }
    void TearDown() override {
        CloseEnvFd();
        hw::bootenv_model_stop();
    }
};

class BootEnvNoDevice : public ::testing::Test {
protected:
    void SetUp() override { CloseEnvFd(); }
};

TEST_F(BootEnvWrappers, VariablesAndCodes) {
    char name[256] = "ipaddr", value[256];
    ASSERT_EQ(getbootenv(name, value, -1), 0);
    EXPECT_STREQ(value, "10.10.10.100");
    EXPECT_EQ(setbootenv("ipaddr", "192.0.2.5"), 0);
    ASSERT_EQ(getbootenv(name, value, -1), 0);
    EXPECT_STREQ(value, "192.0.2.5");

    char idx_name[256] = "";
    ASSERT_EQ(getbootenv(idx_name, value, 0), 0);
    EXPECT_STREQ(idx_name, "bootcmd");
    EXPECT_STREQ(value, "bootdsp i");

    EXPECT_EQ(setbootenv("board_version", ""), 0);
    char bv[256] = "board_version";
    EXPECT_EQ(getbootenv(bv, value, -1), -3);
    EXPECT_EQ(getbootenv(nullptr, value, -1), -1);
    EXPECT_EQ(getbootenv(name, nullptr, -1), -1);
    EXPECT_EQ(setbootenv("", "x"), -1);
    EXPECT_EQ(setbootenv(nullptr, "x"), -1);
    EXPECT_EQ(setbootenv("x", nullptr), -1);
    std::string long_value(256, 'v');
    EXPECT_EQ(setbootenv("x", long_value.c_str()), -1);  // would be cut: refused
    long_value.pop_back();
    EXPECT_EQ(setbootenv("x", long_value.c_str()), 0);
    char xn[256] = "x";
    ASSERT_EQ(getbootenv(xn, value, -1), 0);
    EXPECT_EQ(strlen(value), 255u);

    // a name that would be cut to its 255 characters is refused both ways,
    // so nothing is stored or read under another name
    std::string name256(256, 'n'), name255(255, 'n');
    EXPECT_EQ(setbootenv(name256.c_str(), "cut"), -1);
    EXPECT_EQ(getbootenv(name256.data(), value, -1), -1);
    EXPECT_EQ(getbootenv(name255.data(), value, -1), -3) << "stored under the cut name";
    EXPECT_EQ(setbootenv(name255.c_str(), "whole"), 0);
    ASSERT_EQ(getbootenv(name255.data(), value, -1), 0);
    EXPECT_STREQ(value, "whole");
    EXPECT_EQ(getbootenv(name256.data(), value, -1), -1);
}

TEST_F(BootEnvWrappers, FlashSectorsForTheInstaller) {
    EXPECT_EQ(getflashsectorenv(), 0x3F2000);
    EXPECT_EQ(getflashsectorsize(0x3F4000), 0x2000);
    EXPECT_EQ(getflashsectorsize(0x10000), 0x10000);
    EXPECT_EQ(getflashsectorsize(0x500000), -2);
    std::vector<uint8_t> img(0x10000, 0xA5), back(0x10000);
    EXPECT_EQ(setflashsectordata(0x20000, 0x10000, img.data()), 0x10000);
    EXPECT_EQ(getflashsectordata(0x20000, 0x10000, back.data()), 0x10000);
    EXPECT_EQ(img, back);
    // the installer's loop ends on a read at the end of the flash
    EXPECT_EQ(getflashsectordata(0x400000, 0x10000, back.data()), 0);
    EXPECT_EQ(getflashsectordata(-4, 16, back.data()), -2);
    EXPECT_LT(setflashsectordata(0, -1, img.data()), 0);
    uint32_t reg = 0;
    EXPECT_EQ(getemacreg(&reg), 0);
    EXPECT_EQ(getemacreg(nullptr), -1);
}

TEST_F(BootEnvNoDevice, AnswersItsCodes) {
    // no driver registered: the node has nothing behind it
    char name[256] = "ipaddr", value[256];
    EXPECT_EQ(env_getEnvFd(), -1);
    EXPECT_EQ(getbootenv(name, value, -1), -2);
    EXPECT_EQ(setbootenv("a", "b"), -2);
    EXPECT_EQ(getflashsectorsize(0), -1);
    EXPECT_EQ(getflashsectorenv(), -1);
    EXPECT_EQ(getflashsectordata(0, 1, value), -1);
    EXPECT_EQ(setflashsectordata(0, 1, value), -1);
    EXPECT_EQ(getemacreg(value), -2);
}

class ThreadNames : public ::testing::Test {
protected:
    void SetUp() override { pal_taskinfo_reset(); }
};

// The console's listing: n = 0, 1, ... until an entry is missing.
std::vector<std::pair<uint32_t, std::string>> listing() {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (uint32_t n = 0;; ++n) {
        uint32_t id = ~n, len = 256;
        char name[256];
        if (getthreadname(&id, name, &len) != 0) break;
        EXPECT_EQ(len, strlen(name));
        out.emplace_back(id, name);
    }
    return out;
}

TEST_F(ThreadNames, ThreadsRegisterListAndRemoveThemselves) {
    ASSERT_EQ(setthreadname("main"), 0);
    uint32_t worker_tid = 0;
    std::thread t([&] {
        EXPECT_EQ(setthreadname("LMON_Task"), 0);
        worker_tid = static_cast<uint32_t>(syscall(SYS_gettid));
    });
    t.join();
    auto l = listing();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].second, "main");
    EXPECT_EQ(l[0].first, static_cast<uint32_t>(syscall(SYS_gettid)));  // pid= shows the kernel thread id
    EXPECT_EQ(l[1].second, "LMON_Task");
    EXPECT_EQ(l[1].first, worker_tid);

    // the console ends a line thread by its id
    EXPECT_EQ(delthreadname(worker_tid), 0);
    EXPECT_EQ(delthreadname(worker_tid), -2);
    EXPECT_EQ(delthreadname(0), 0);
    EXPECT_TRUE(listing().empty());
}

TEST_F(ThreadNames, NamesAreCutToTheRoomAndTo255) {
    std::string longname(300, 'n');
    ASSERT_EQ(setthreadname(longname.c_str()), 0);
    uint32_t id = ~0u, len = 256;
    char name[256];
    ASSERT_EQ(getthreadname(&id, name, &len), 0);
    EXPECT_EQ(len, 255u);
    id = ~0u;
    len = 5;
    char small[8];
    memset(small, '#', sizeof small);
    ASSERT_EQ(getthreadname(&id, small, &len), 0);
    EXPECT_STREQ(small, "nnnn");
    EXPECT_EQ(small[5], '#');
    EXPECT_EQ(len, 4u);
    id = ~1u;
    len = 256;
    EXPECT_EQ(getthreadname(&id, name, &len), -3);
    EXPECT_EQ(getthreadname(&id, nullptr, &len), -1);
}

TEST_F(ThreadNames, RevisionAndTimeDifference) {
    EXPECT_EQ(setrevision("TG 1.2.3"), 0);
    char rev[32];
    pal_revision(rev, sizeof rev);
    EXPECT_STREQ(rev, "TG 1.2.3");
    EXPECT_EQ(settimedifference(-7200), 0);
    EXPECT_EQ(pal_timediff(), -7200);
}

}  // namespace

namespace {

TEST_F(ThreadNames, VlanWordReachesTheDriver) {
    uint32_t word = 0;
    EXPECT_EQ(setvlantag(0, 5, 100), 0);
    EXPECT_EQ(pal_vlan_word("eth0", &word), 1);
    EXPECT_EQ(word, 0xA064u);
    EXPECT_EQ(setvlantag(0, 9, 0x1FFF), 0);  // priority and id keep to their fields
    EXPECT_EQ(pal_vlan_word("eth0", &word), 1);
    EXPECT_EQ(word, (1u << 13) | 0xFFFu);
    EXPECT_EQ(resetvlantag(0), 0);
    EXPECT_EQ(pal_vlan_word("eth0", &word), 0);
    EXPECT_EQ(setvlantag(1, 1, 1), 0);
    EXPECT_EQ(pal_vlan_word("wan0", &word), 1);
    EXPECT_EQ(setvlantag(2, 1, 1), -1);
}

}  // namespace
