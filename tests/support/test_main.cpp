// Test main: each test process runs in a fresh board root of its own, so
// board files (/home/config1, /dev nodes, /fault_log.txt...) never meet
// another test's, and nothing lands outside the build tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pal/pal.h"
#include "platform/kernel/kf_host.h"
#include "tests/support/board_root.h"

namespace {
std::string g_root;

// A test that leaves the kernel facade with a sleep in atomic context, a
// lock fault, a memory error, a leak or a device model's protocol
// violation fails, whether or not it asserts the counters itself.
class FacadeChecks : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &) override {
        EXPECT_EQ(0, kf_might_sleep_violations()) << "kernel code slept in atomic context";
        EXPECT_EQ(0, kf_lock_violations()) << "kernel lock fault";
        EXPECT_EQ(0, kf_memory_errors()) << "kernel memory error";
        EXPECT_EQ(0, kf_leaks()) << "kernel resources leaked at unload";
        EXPECT_EQ(0, kf_hw_violations()) << "a driver broke a device's protocol";
        kf_checks_reset();
    }
};
}  // namespace

// The root is made and entered on the host's own terms: the boundary maps
// these calls once the root is there.
extern "C" char *__real_mkdtemp(char *);
extern "C" int __real_chdir(const char *);

const char *tg_test_board_root() { return g_root.c_str(); }

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FacadeChecks);
    std::filesystem::create_directories(TG_BOARD_ROOTS_DIR);
    std::string tmpl = std::string(TG_BOARD_ROOTS_DIR) + "/root-XXXXXX";
    if (!__real_mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 2;
    }
    g_root = tmpl;
    if (__real_chdir(g_root.c_str()) != 0) {
        perror("chdir");
        return 2;
    }
    pal_set_board_root(g_root.c_str());
    // The board's /tmp: gtest's own capture files land there too.
    std::filesystem::create_directories(g_root + "/tmp");
    int rc = RUN_ALL_TESTS();
    if (__real_chdir("/") == 0 && !getenv("TG_KEEP_BOARD_ROOT")) {
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    }
    return rc;
}
