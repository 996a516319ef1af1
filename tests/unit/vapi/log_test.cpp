/*
 * Checks what the log prints and when, and how the semaphore, mutex and thread wrappers treat
 * handles, null pointers and time limits. Log output is captured from stdout and compared whole.
 * The log's severity table is global, so its start value is saved during static initialisation and
 * the UtLog fixture resets it before each case. The semaphore and thread cases do without that
 * fixture and create their own handles.
 */
#include <gtest/gtest.h>
#include <errno.h>

#include <string>

#include "VAPI/common/vapi/ut.h"
#include "tests/support/capture.h"

namespace {

// Each byte is followed by a space, the last one too, which is why the expected strings end in a
// space.
std::string table() {
    std::string s;
    for (auto &b : aucSeverity_g) s += std::to_string(b.load()) + " ";
    return s;
}

// The table as the program starts with it (constant-initialised, read
// before any case changes it); every case starts from it.
const std::string kStartTable = table();

class UtLog : public testing::Test {
protected:
    void SetUp() override {
        // 6 is the start value of each byte; lines at UT_SEV_ALWAYS still print with it.
        for (auto &b : aucSeverity_g) b = 6;
    }
};

TEST_F(UtLog, LineLimitIs150Characters) {
    // The sizes count the line end: 149 + 1 = 150 just fits, 150 + 1 = 151 does not. The limit
    // applies to the formatted text, so s150 plus "x" is refused too, and a line that is too long
    // is dropped whole, not cut.
    static const std::string s150 = std::string(149, 'a') + '\n', s151 = std::string(150, 'b') + '\n';
    EXPECT_EQ(s150, tg_test::CapturedStdout([] { UT_VxLog(UT_MOD_APP, UT_SEV_ALWAYS, "%s", s150.c_str()); }));
    EXPECT_EQ("", tg_test::CapturedStdout([] { UT_VxLog(UT_MOD_APP, UT_SEV_ALWAYS, "%s", s151.c_str()); }));
    EXPECT_EQ("", tg_test::CapturedStdout([] { UT_ErrorLog(UT_MOD_APP, "%s%s", s150.c_str(), "x"); }));
    EXPECT_EQ("no line end added", tg_test::CapturedStdout([] { UT_ErrorLog(UT_MOD_GTL, "no line end %s", "added"); }));
}

// Text from outside (a DSP answer, a peer's name) goes in as an argument:
// conversions inside it are printed, never interpreted.
TEST_F(UtLog, OutsideTextIsNeverAFormat) {
    // If this were taken as a format, %s and %n would use arguments that were never passed.
    static const char hostile[] = "%s%n%x %d 100%";
    EXPECT_EQ(std::string("peer: ") + hostile + "\n",
              tg_test::CapturedStdout([] { UT_VxLog(UT_MOD_APP, UT_SEV_ALWAYS, "peer: %s\n", hostile); }));
}

TEST_F(UtLog, LevelsAndPresets) {
    EXPECT_EQ("6 6 6 6 6 6 ", kStartTable);
    EXPECT_EQ(kStartTable, table());
    // a call site prints when the module's byte is at most the line's level
    EXPECT_FALSE(UT_LogOn(UT_MOD_APP, UT_SEV_ERROR));
    EXPECT_TRUE(UT_LogOn(UT_MOD_APP, UT_SEV_ALWAYS));
    UT_InitLog();
    struct Case {
        // The rows build on each other, so their order matters. Preset 7 touches only the sixth
        // byte: level 1 turns it to 1, level 6 back to 6, and level 3 changes and prints nothing.
        // The presets between those rows leave that byte at 1.
        uint8_t preset, level;
        const char *table, *out;
    } cases[] = {
        {2, 6, "1 3 6 6 6 6 ", ""},
        {7, 3, "1 3 6 6 6 6 ", ""},
        {7, 1, "1 3 6 6 6 1 ", " [TRUE]\n"},
        {4, 2, "1 1 1 6 2 1 ", ""},
        {5, 6, "1 6 6 1 6 1 ", ""},
        {6, 1, "1 1 1 1 1 1 ", ""},
        {7, 6, "1 1 1 1 1 6 ", " [FALSE]\n"},
        {3, 4, "1 1 6 6 4 6 ", ""},
        {1, 6, "1 6 6 6 6 6 ", ""},
        {8, 1, "1 6 6 6 6 6 ", ""},
        {0, 6, "6 6 6 6 6 6 ", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.out, tg_test::CapturedStdout([&] { UT_SetDebugLevel(c.preset, c.level); }))
            << int(c.preset) << "," << int(c.level);
        EXPECT_EQ(c.table, table()) << int(c.preset) << "," << int(c.level);
    }
    UT_SetDebugLevel(VAPI_DBG_APP, UT_SEV_DEBUG);
    EXPECT_TRUE(UT_LogOn(UT_MOD_APP, UT_SEV_DEBUG));
    EXPECT_FALSE(UT_LogOn(UT_MOD_GTL, UT_SEV_ERROR));
    EXPECT_EQ(0, UT_CloseLog());
}

TEST(UtSem, NullHandlesAndLimitedWaits) {
    EXPECT_EQ("UT_SemWait:SSem pointer is NULL\n", tg_test::CapturedStdout([] { EXPECT_EQ(-1, UT_SemWait(nullptr, UT_WAIT_FOREVER)); }));
    EXPECT_EQ("UT_SemPost:SSem pointer is NULL\n", tg_test::CapturedStdout([] { EXPECT_EQ(-1, UT_SemPost(nullptr)); }));
    // Starts with one count, which the first wait takes; the second finds none and runs into its
    // limit of 20.
    SSem *s = UT_SemInit(1);
    ASSERT_NE(nullptr, s);
    // With sem at offset 0, a pointer to SSem is also a pointer to its sem_t.
    static_assert(offsetof(SSem, sem) == 0, "the gateway core waits on the first member");
    EXPECT_EQ(0, UT_SemWait(s, UT_WAIT_FOREVER));
    EXPECT_EQ(-1, UT_SemWait(s, 20));  // nothing posted: the limit expires
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_EQ(0, UT_SemPost(s));
    EXPECT_EQ(0, sem_wait(&s->sem));  // as the gateway core does
    EXPECT_EQ(0, UT_SemPost(s));
    EXPECT_EQ(0, UT_SemWait(s, 1000));
    UT_SemDestroy(s);
    UT_SemDestroy(nullptr);
}

TEST(UtOsw, MutexAndThreadHandles) {
    SMutex *m = UT_MutexInit();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, UT_MutexLock(m));
    EXPECT_EQ(0, UT_MutexUnLock(m));
    EXPECT_EQ(-1, UT_MutexLock(nullptr));
    EXPECT_EQ(-1, UT_MutexUnLock(nullptr));
    EXPECT_EQ(0, UT_MutexDestroy(nullptr));
    EXPECT_EQ(0, UT_MutexDestroy(m));
    // UT_MutexDestroy leaves the handle's memory to the caller, so it is freed afterwards; the
    // thread handle below is likewise freed after the join.
    free(m);

    testing::internal::CaptureStdout();
    // Static, because a lambda without captures can reach ran only that way; seven travels through
    // the thread argument.
    static int ran = 0, seven = 7;
    SThread *t = UT_ThreadCreate([](void *arg) -> void * {
        ran = *static_cast<int *>(arg);
        return nullptr;
    }, &seven);
    ASSERT_NE(nullptr, t);
    // The join has to come before ran is read, as it guarantees that the thread's write is done
    // and visible.
    EXPECT_EQ(0, UT_ThreadJoin(t));
    fflush(stdout);
    EXPECT_EQ("UT_ThreadCreate 0\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(7, ran);
    free(t);
    EXPECT_EQ(-1, UT_ThreadJoin(nullptr));
    EXPECT_EQ(-1, UT_ThreadCancel(nullptr));
    EXPECT_EQ(-1, UT_ThreadDetach(nullptr));
}

}  // namespace
