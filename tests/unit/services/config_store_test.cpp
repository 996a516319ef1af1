// Configuration store: format, selection, repair, limits and faults.
#include <string.h>
#include <sys/stat.h>

#include <functional>

#include "services/config_keys.h"
#include "tests/unit/services/config_fixture.h"

namespace {

bool Has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

TEST(EccCrc16, KermitCheckValueAndTable) {
    EXPECT_EQ(EccCrc16(0, "123456789", 9), 0x2189);
    uint8_t data[300];
    for (int i = 0; i < 300; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(EccCrc16(0, data, sizeof data), BitCrc(data, sizeof data));
    // chained from a caller's initial value
    EXPECT_EQ(EccCrc16(EccCrc16(0, data, 100), data + 100, 200), BitCrc(data, sizeof data));
}

TEST(ConfigKeys, CatalogueHoldsEveryKeyOnce) {
    EXPECT_EQ(cfgkey::kCount, 56u);
    for (unsigned i = 0; i < cfgkey::kCount; ++i)
        for (unsigned j = i + 1; j < cfgkey::kCount; ++j) EXPECT_STRNE(cfgkey::kAll[i], cfgkey::kAll[j]);
    EXPECT_STREQ(cfgkey::PWVAL, "$PWVAL");
}

TEST_F(ConfigStore, FirstStartComesUpEmptyWithBothFilesCleared) {
    ASSERT_EQ(ConfigParamInit(), 0);
    std::string m = Messages();
    EXPECT_TRUE(Has(m, "_ConfigCreateFile: create=/home/config1\n\r")) << m;
    EXPECT_TRUE(Has(m, "file 1 fail!\n\rfile 2 fail!\n\r")) << m;
    EXPECT_TRUE(Has(m, "**ConfigClearAll**\n")) << m;
    Bytes f1 = ReadBoardFile(ConfigPath(1));
    EXPECT_EQ(f1, BuildFile(4, {}));
    EXPECT_EQ(ReadBoardFile(ConfigPath(2)), f1);
    for (int i = 1; i <= 2; ++i) {
        struct stat st;
        ASSERT_EQ(stat(ConfigPath(i), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    for (const char *k : cfgkey::kAll) EXPECT_EQ(Get(k), "<2>") << k;
    int total = 0, used = -1;
    EXPECT_EQ(ConfigGetInfo(&total, &used), 0);
    EXPECT_EQ(total, 8192);
    EXPECT_EQ(used, 0);
}

TEST_F(ConfigStore, HandBuiltFileLoadsAndASavedSetMatchesTheFormat) {
    Records recs{{cfgkey::IPMODE, "LOCAL"}, {cfgkey::HCUPIPADDRESS, "10.10.10.2"}, {"x", "y"}};
    WriteBoardFile(ConfigPath(1), BuildFile(7, recs));
    WriteBoardFile(ConfigPath(2), BuildFile(6, {}));
    ASSERT_EQ(ConfigParamInit(), 0);
    EXPECT_EQ(Messages(), "");
    ExpectSet(recs);
    char name[16];
    EXPECT_EQ(ConfigGetParamName(2, name, sizeof name), 0);
    EXPECT_STREQ(name, "HCUPIPADDRESS");
    EXPECT_EQ(ConfigGetParamName(4, name, sizeof name), 2);
    EXPECT_EQ(ConfigGetParamName(2, name, 14), 4) << "name and NUL must be shorter than the buffer";

    ASSERT_EQ(ConfigSetParam(cfgkey::IPMODE, "REMOTE"), 0);
    ASSERT_EQ(ConfigSetParam("x", ""), 0);
    ASSERT_EQ(ConfigCommit(), 0);
    EXPECT_EQ(ReadBoardFile(ConfigPath(2)),
              BuildFile(8, {{cfgkey::HCUPIPADDRESS, "10.10.10.2"}, {cfgkey::IPMODE, "REMOTE"}}));
    EXPECT_EQ(ReadBoardFile(ConfigPath(1)), BuildFile(7, recs)) << "the current file is never written";

    // an unchanged value changes nothing and the commit writes nothing
    ASSERT_EQ(ConfigSetParam(cfgkey::IPMODE, "REMOTE"), 0);
    ASSERT_EQ(ConfigCommit(), 0);
    EXPECT_EQ(SeqOf(ReadBoardFile(ConfigPath(1))), 7);
}

TEST_F(ConfigStore, NewestValidFileWinsAcrossTheWrap) {
    struct Case {
        uint16_t s1, s2;
        int winner;
        bool repair;   // the loser is invalid and repaired
    } cases[] = {
        {65278, 4, 2, false}, {4, 65278, 1, false}, {9, 9, 1, false},   {10, 11, 2, false},
        {12, 11, 1, false},   {3, 5, 2, true},      {65279, 5, 2, true}, {7, 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << "/" << c.s2);
        WriteBoardFile(ConfigPath(1), BuildFile(c.s1, {{"WHO", "one"}}));
        WriteBoardFile(ConfigPath(2), BuildFile(c.s2, {{"WHO", "two"}}));
        Messages();
        ASSERT_EQ(ConfigParamInit(), 0);
        EXPECT_EQ(Get("WHO"), c.winner == 1 ? "one" : "two");
        std::string m = Messages();
        EXPECT_FALSE(Has(m, "fail!")) << "a bad sequence number alone is silent: " << m;
        int loser = 3 - c.winner;
        EXPECT_EQ(Has(m, "recovery config" + std::to_string(loser) + "(fd="), c.repair) << m;
        if (c.repair) {
            EXPECT_TRUE(Has(m, "recovery size=8192<-8192\n\r")) << m;
            EXPECT_EQ(ReadBoardFile(ConfigPath(1)), ReadBoardFile(ConfigPath(2)));
        }
    }
}

TEST_F(ConfigStore, CommitAfter65278WritesSequence4) {
    WriteBoardFile(ConfigPath(1), BuildFile(65278, {{"A", "1"}}));
    WriteBoardFile(ConfigPath(2), BuildFile(65277, {{"A", "0"}}));
    ASSERT_EQ(ConfigParamInit(), 0);
    ASSERT_EQ(ConfigSetParam("A", "2"), 0);
    ASSERT_EQ(ConfigCommit(), 0);
    EXPECT_EQ(SeqOf(ReadBoardFile(ConfigPath(2))), 4);
    ASSERT_EQ(ConfigParamInit(), 0);
    EXPECT_EQ(Get("A"), "2");
    ASSERT_EQ(ConfigSetParam("A", "3"), 0);
    ASSERT_EQ(ConfigCommit(), 0);
    EXPECT_EQ(SeqOf(ReadBoardFile(ConfigPath(1))), 5);
    ASSERT_EQ(ConfigParamInit(), 0);
    EXPECT_EQ(Get("A"), "3");
}

// One flipped bit anywhere in the newer file: the older one is loaded and
// the damaged one repaired from it.
TEST_F(ConfigStore, FlippedBitChoosesTheOtherFileAndRepairs) {
    struct Case {
        const char *what;
        size_t offset;
    } cases[] = {{"crc", 0}, {"crc high", 1}, {"sequence", 2}, {"record", 9}, {"filler", 8000}, {"last", 8191}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FirstStart();
        Set({{"A", "old"}});
        ASSERT_EQ(ConfigCommit(), 0);   // file 2
        Set({{"A", "new"}});
        ASSERT_EQ(ConfigCommit(), 0);   // file 1
        Bytes f1 = ReadBoardFile(ConfigPath(1));
        f1[c.offset] ^= 0x10;
        WriteBoardFile(ConfigPath(1), f1);
        Messages();
        ASSERT_EQ(ConfigParamInit(), 0);
        EXPECT_EQ(Get("A"), "old");
        std::string m = Messages();
        EXPECT_TRUE(Has(m, "file 1 fail!\n\r")) << m;
        EXPECT_TRUE(Has(m, "recovery config1(fd=")) << m;
        EXPECT_EQ(ReadBoardFile(ConfigPath(1)), ReadBoardFile(ConfigPath(2)));
    }
}

// A list with a right CRC that this store could not have written is
// refused; nothing is read outside the image.
TEST_F(ConfigStore, MalformedListWithRightCrcIsInvalid) {
    const size_t kFill = ~size_t{0};
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"value length 1", 5, 1},       {"value length 0", 5, 0},
        {"name length 101", 4, 101},    {"value length 200", 5, 200},
        {"name without NUL", 11, 'x'},  {"value without NUL", 15, 'y'},
        {"empty value", 12, 0},         {"no end byte", kFill, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = BuildFile(9, {{"WHO", "bad"}});   // at 4: 04 04 00 00 W H O \0 b a d \0
        if (c.offset != kFill) {
            bad[c.offset] = c.value;
        } else {
            // records of the longest kind up to the end of the file
            for (size_t o = 4; o < 8192; ++o) bad[o] = 'z';
            for (size_t o = 4; o + 204 <= 8192; o += 204) {
                bad[o] = 100;
                bad[o + 1] = 100;
                bad[o + 2] = bad[o + 3] = 0;
                bad[o + 103] = 0;
                bad[o + 203] = 0;
            }
        }
        Seal(bad);
        WriteBoardFile(ConfigPath(1), bad);
        WriteBoardFile(ConfigPath(2), BuildFile(8, {{"WHO", "good"}}));
        Messages();
        ASSERT_EQ(ConfigParamInit(), 0);
        EXPECT_EQ(Get("WHO"), "good");
        EXPECT_TRUE(Has(Messages(), "recovery config1(fd="));
        EXPECT_EQ(ReadBoardFile(ConfigPath(1)), ReadBoardFile(ConfigPath(2)));
    }
}

TEST_F(ConfigStore, WrongFileLengthsAreRecreatedAndRepaired) {
    for (size_t len : {size_t{0}, size_t{11}, size_t{5000}, size_t{8191}, size_t{8193}}) {
        SCOPED_TRACE(len);
        Bytes good = BuildFile(20, {{"K", "v"}});
        Bytes odd(good.begin(), good.begin() + static_cast<long>(std::min(len, good.size())));
        odd.resize(len, 0xFF);
        WriteBoardFile(ConfigPath(1), odd);
        WriteBoardFile(ConfigPath(2), good);
        Messages();
        ASSERT_EQ(ConfigParamInit(), 0);
        std::string m = Messages();
        EXPECT_TRUE(Has(m, "_ConfigCreateFile: remove file\n\r")) << m;
        EXPECT_TRUE(Has(m, "file 1 fail!\n\r")) << m;
        EXPECT_TRUE(Has(m, "recovery config1(fd=")) << m;
        EXPECT_EQ(Get("K"), "v");
        EXPECT_EQ(ReadBoardFile(ConfigPath(1)), good);
    }
}

// A commit cut after k bytes (power failure): after the restart the store
// holds the previous set, or the new one when the cut fell after the last
// byte that differs from the file's old contents; never a mix.
TEST_F(ConfigStore, CommitCutAfterKBytes) {
    const Records setA{{"K1", "aaaa"}, {"K2", "aaaa"}, {"K3", "aaaa"}};
    const Records setB{{"K1", "bbbb"}, {"K2", "bbbb"}, {"K3", "bbbb"}};
    const Records setC{{"K1", "cccc"}, {"K2", "cccc"}, {"K3", "cccc"}};
    for (size_t k : {0, 1, 2, 3, 4, 255, 256, 4095, 8191}) {
        SCOPED_TRACE(k);
        FirstStart();
        Set(setA);
        ASSERT_EQ(ConfigCommit(), 0);   // file 2
        Set(setB);
        ASSERT_EQ(ConfigCommit(), 0);   // file 1, current
        Bytes before = ReadBoardFile(ConfigPath(2));
        Set(setC);
        Bytes want = BuildFile(7, setC);
        size_t last_diff = 0;
        for (size_t i = 0; i < 8192; ++i)
            if (want[i] != before[i]) last_diff = i;
        bool lands = k > last_diff;

        ASSERT_EQ(pal_fault_inject(ConfigPath(2), PAL_FAULT_CUT_AFTER, k), 0);
        int rc = ConfigCommit();
        EXPECT_EQ(rc == 0, lands) << rc;
        if (!lands) ExpectSet(setC);   // the failed commit kept the changes in memory

        pal_fault_clear();
        Messages();
        ASSERT_EQ(ConfigParamInit(), 0);   // restart
        ExpectSet(lands ? setC : setB);
        std::string m = Messages();
        bool damaged = !lands && k > 0;   // k = 0 leaves set A intact in file 2
        EXPECT_EQ(Has(m, "recovery config2(fd="), damaged) << m;
        if (damaged) {
            EXPECT_EQ(ReadBoardFile(ConfigPath(1)), ReadBoardFile(ConfigPath(2)));
        }
        EXPECT_EQ(ReadBoardFile(ConfigPath(2)), lands ? want : damaged ? BuildFile(6, setB) : before);
    }
}

// A file as a reader of the format accepts it: 8192 bytes, the CRC right,
// the sequence number in range.
bool ValidFile(const Bytes &f) {
    return f.size() == 8192 && BitCrc(f.data() + 2, f.size() - 2) == (f[0] | f[1] << 8) && SeqOf(f) >= 4 &&
           SeqOf(f) <= 65278;
}

// Whatever happens to either file between two commits, the next commit
// writes the file a load would not take (creating it, or cutting it to
// 8192 bytes): a power failure inside it leaves the set a restart would
// have found before it, and a commit that completes is what the restart
// finds.  The store has "2" in file 1 (current) and "1" in file 2, then
// "3" in memory when the damage happens.
TEST_F(ConfigStore, DamagedFilesBetweenCommitsTimesPowerCuts) {
    const Bytes garbage(8192, 0x5A);
    const Bytes newer = BuildFile(40, {{"A", "D"}});
    struct Damage {
        const char *what;
        std::function<void()> apply;
        const char *before;  // what a restart before the commit finds
    } damages[] = {
        {"current removed", [] { unlink(ConfigPath(1)); }, "1"},
        {"other removed", [] { unlink(ConfigPath(2)); }, "2"},
        {"both removed", [] { unlink(ConfigPath(1)), unlink(ConfigPath(2)); }, "<2>"},
        {"current cut short", [] { ASSERT_EQ(truncate(ConfigPath(1), 100), 0); }, "1"},
        {"other cut to nothing", [] { ASSERT_EQ(truncate(ConfigPath(2), 0), 0); }, "2"},
        {"current grown", [] { ASSERT_EQ(truncate(ConfigPath(1), 9000), 0); }, "1"},
        {"other grown", [] { ASSERT_EQ(truncate(ConfigPath(2), 9000), 0); }, "2"},
        {"current replaced by garbage", [&] { WriteBoardFile(ConfigPath(1), garbage); }, "1"},
        {"current replaced by a newer set", [&] { WriteBoardFile(ConfigPath(1), newer); }, "D"},
        {"other replaced by a newer set", [&] { WriteBoardFile(ConfigPath(2), newer); }, "D"},
    };
    const size_t kNoCut = ~size_t{0};
    for (const Damage &d : damages) {
        for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, size_t{256}, size_t{4095}, size_t{8191}, kNoCut}) {
            SCOPED_TRACE(testing::Message() << d.what << ", power cut after "
                                            << (cut == kNoCut ? std::string("none") : std::to_string(cut)));
            TwoCommits();
            Set({{"A", "3"}});
            d.apply();
            if (cut != kNoCut) {
                ASSERT_EQ(pal_fault_inject(nullptr, PAL_FAULT_CUT_AFTER, cut), 0);
            }
            int rc = ConfigCommit();
            pal_fault_clear();
            if (cut == kNoCut) {
                EXPECT_EQ(rc, 0);
            } else if (cut == 0) {
                EXPECT_NE(rc, 0) << "nothing reached the file";
            }
            if (rc == 0) {
                // the reload took the new file and repaired or kept the other
                Bytes f1 = ReadBoardFile(ConfigPath(1)), f2 = ReadBoardFile(ConfigPath(2));
                EXPECT_TRUE(ValidFile(f1) && ValidFile(f2));
                EXPECT_EQ(Get("A"), "3");
            }
            ASSERT_EQ(ConfigParamInit(), 0);  // restart
            EXPECT_EQ(Get("A"), rc == 0 ? "3" : d.before) << "commit answered " << rc;
            EXPECT_TRUE(ValidFile(ReadBoardFile(ConfigPath(1))) && ValidFile(ReadBoardFile(ConfigPath(2))));
            // and the store goes on committing
            Set({{"A", "4"}});
            ASSERT_EQ(ConfigCommit(), 0);
            ASSERT_EQ(ConfigParamInit(), 0);
            EXPECT_EQ(Get("A"), "4");
        }
    }
}

// A commit that cannot write keeps the image, its changes and its
// sequence number: the retry commits with the next number in order.
TEST_F(ConfigStore, FailedCommitIsReportedAndRetried) {
    struct Case {
        pal_fault_kind kind;
        size_t n;
        int rc;
        const char *msg;
    } cases[] = {
        {PAL_FAULT_EMFILE, 0, CONFIG_EOPEN, nullptr},
        {PAL_FAULT_EIO, 0, CONFIG_EWRITE, "-ConfigCommit: write error2=-5\n\r"},
        {PAL_FAULT_ENOSPC, 0, CONFIG_EWRITE, "-ConfigCommit: write error2=-28\n\r"},
        {PAL_FAULT_SHORT_WRITE, 4000, CONFIG_EWRITE, "-ConfigCommit: write error2=-5\n\r"},
        {PAL_FAULT_SYNC_EIO, 0, CONFIG_ESYNC, nullptr},
        {PAL_FAULT_CLOSE_EIO, 0, CONFIG_ESYNC, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        FirstStart();
        Set({{"A", "1"}});
        ASSERT_EQ(ConfigCommit(), 0);   // file 2, sequence 5
        Set({{"A", "2"}});
        ASSERT_EQ(pal_fault_inject(ConfigPath(1), c.kind, c.n), 0);
        EXPECT_EQ(ConfigCommit(), c.rc);
        if (c.msg) {
            EXPECT_TRUE(Has(Messages(), c.msg));
        }
        EXPECT_EQ(Get("A"), "2");
        pal_fault_clear();
        ASSERT_EQ(ConfigCommit(), 0);
        EXPECT_EQ(SeqOf(ReadBoardFile(ConfigPath(1))), 6);
        ASSERT_EQ(ConfigParamInit(), 0);
        EXPECT_EQ(Get("A"), "2");
    }
}

TEST_F(ConfigStore, ReloadThatCannotOpenAFileKeepsTheStore) {
    TwoCommits();
    Set({{"B", "uncommitted"}});
    ASSERT_EQ(pal_fault_inject(ConfigPath(1), PAL_FAULT_EMFILE, 0), 0);
    ASSERT_EQ(ConfigParamInit(), 0);
    EXPECT_EQ(Get("A"), "2");
    EXPECT_EQ(Get("B"), "uncommitted");
    EXPECT_EQ(SeqOf(ReadBoardFile(ConfigPath(1))), 6) << "nothing repaired over a good file";
    ASSERT_EQ(ConfigCommit(), 0);
    ASSERT_EQ(ConfigParamInit(), 0);
    EXPECT_EQ(Get("B"), "uncommitted");
}

// The format cannot make a factory reset atomic: when the power fails
// after the first file is cleared and before the second is written, the
// second file still holds the set of the commit before last, with a
// newer sequence number than the cleared file, and the restart brings
// that set back.
TEST_F(ConfigStore, ClearAllCutBetweenItsTwoWritesBringsTheOldSetBack) {
    TwoCommits();
    ASSERT_EQ(pal_fault_inject(ConfigPath(2), PAL_FAULT_EMFILE, 0), 0);
    EXPECT_LT(ConfigClearAll(), 0);
    pal_fault_clear();
    ASSERT_EQ(ConfigParamInit(), 0);
    EXPECT_EQ(Get("A"), "1");
    EXPECT_EQ(ReadBoardFile(ConfigPath(1)), BuildFile(4, {}));
    // a reset that completes clears both
    EXPECT_EQ(ConfigClearAll(), 0);
    EXPECT_EQ(Get("A"), "<2>");
    EXPECT_EQ(ReadBoardFile(ConfigPath(2)), BuildFile(4, {}));
}

TEST_F(ConfigStore, LengthLimits) {
    FirstStart();
    std::string v99(99, 'v'), v100(100, 'v');
    EXPECT_EQ(ConfigSetParam("K", v100.c_str()), CONFIG_TOOLONG);
    EXPECT_EQ(ConfigSetParam(v100.c_str(), "x"), CONFIG_TOOLONG);
    EXPECT_EQ(ConfigSetParam("K", v99.c_str()), 0);
    char buf[101];
    EXPECT_EQ(ConfigGetParam("K", buf, 100), CONFIG_BUFSMALL) << "value and NUL exactly fill it";
    EXPECT_EQ(ConfigGetParam("K", buf, 101), 0);
    EXPECT_EQ(std::string(buf), v99);
    EXPECT_EQ(ConfigSetParam("K", "short"), 0);
    EXPECT_EQ(Get("K"), "short");
    EXPECT_EQ(ConfigSetParam("K", nullptr), 0);
    EXPECT_EQ(Get("K"), "<2>");
    EXPECT_EQ(ConfigSetParam("absent", ""), 0);
    EXPECT_EQ(ConfigSetParam("Key", "a"), 0);
    EXPECT_EQ(Get("key"), "<2>") << "names are case-sensitive";
}

TEST_F(ConfigStore, StoreFullKeepsTheOldValue) {
    FirstStart();
    std::string v(90, 'v');
    int added = 0;
    for (;; ++added) {
        std::string k = "KEY" + std::to_string(added);
        int rc = ConfigSetParam(k.c_str(), v.c_str());
        if (rc == CONFIG_FULL) break;
        ASSERT_EQ(rc, 0);
    }
    EXPECT_GT(added, 80);
    int total, used;
    ASSERT_EQ(ConfigGetInfo(&total, &used), 0);
    EXPECT_GT(used, 8192 - 4 - 110);
    // top up with small records until not even those fit
    int small = 0;
    while (ConfigSetParam(std::string("s").append(std::to_string(small)).c_str(), "1") == 0) ++small;
    ASSERT_EQ(ConfigGetInfo(&total, &used), 0);
    EXPECT_GE(used + 4 + 2 + 1 + 10, 8192);
    // replacing with a longer value that does not fit answers 1, loses nothing
    std::string longer(99, 'w');
    std::string last = "KEY" + std::to_string(added - 1);
    EXPECT_EQ(ConfigSetParam("KEY0", longer.c_str()), CONFIG_FULL);
    EXPECT_EQ(Get("KEY0"), v);
    // a full store still commits and reloads whole
    ASSERT_EQ(ConfigCommit(), 0);
    ASSERT_EQ(ConfigParamInit(), 0);
    EXPECT_EQ(Get(last.c_str()), v);
    EXPECT_EQ(Get("KEY0"), v);
}

TEST_F(ConfigStore, RawTestWrite) {
    FirstStart();
    EXPECT_EQ(configTestFuncWrite(0, 8190, "abcd", 4), 2);
    EXPECT_TRUE(Has(Messages(), "configTestFuncWrite, return=2\n"));
    EXPECT_EQ(configTestFuncWrite(1, -1, nullptr, 0), 8192);
    EXPECT_EQ(configTestFuncWrite(1, 5, nullptr, 0), -100);
    EXPECT_EQ(ReadBoardFile(ConfigPath(2)), Bytes(8192, 0xFF));
    WriteBoardFile(ConfigPath(1), Bytes(100, 0));
    EXPECT_EQ(configTestFuncWrite(0, 10, "x", 1), -4);
    unlink(ConfigPath(1));
    EXPECT_EQ(configTestFuncWrite(0, 10, "x", 1), -1);
}

}  // namespace
