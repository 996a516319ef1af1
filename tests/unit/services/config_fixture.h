#ifndef TESTS_UNIT_SERVICES_CONFIG_FIXTURE_H
#define TESTS_UNIT_SERVICES_CONFIG_FIXTURE_H
// Board files of the configuration store, the store's messages on print
// line 0, and a file builder written from the file format alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pal/pal.h"
#include "services/config_store.h"
#include "services/print_lines.h"
#include "tests/support/board_files.h"
#include "tests/support/capture.h"
#include "tests/support/config_store_reset.h"
#include "tests/support/fresh_board.h"

using tg_test::Bytes;
using tg_test::ReadBoardFile;
using tg_test::WriteBoardFile;
using Records = std::vector<std::pair<std::string, std::string>>;

inline const char *ConfigPath(int which) { return which == 1 ? "/home/config1" : "/home/config2"; }

// CRC-16, reflected polynomial 0x8408, bit by bit.
inline uint16_t BitCrc(const uint8_t *p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

inline void Seal(Bytes &f) {
    uint16_t crc = BitCrc(f.data() + 2, f.size() - 2);
    f[0] = static_cast<uint8_t>(crc);
    f[1] = static_cast<uint8_t>(crc >> 8);
}

// The file a writer of this format produces: records, the end byte and
// the three zero bytes written with the last record, then 0xFF filler.
inline Bytes BuildFile(uint16_t seq, const Records &recs) {
    Bytes f(8192, 0xFF);
    f[2] = static_cast<uint8_t>(seq);
    f[3] = static_cast<uint8_t>(seq >> 8);
    size_t o = 4;
    for (const auto &[name, value] : recs) {
        f[o] = static_cast<uint8_t>(name.size() + 1);
        f[o + 1] = static_cast<uint8_t>(value.size() + 1);
        f[o + 2] = f[o + 3] = 0;
        o += 4;
        for (char c : name) f[o++] = static_cast<uint8_t>(c);
        f[o++] = 0;
        for (char c : value) f[o++] = static_cast<uint8_t>(c);
        f[o++] = 0;
    }
    for (int i = 0; i < (recs.empty() ? 2 : 4); ++i) f[o + i] = 0;
    Seal(f);
    return f;
}

inline uint16_t SeqOf(const Bytes &f) { return f.size() >= 4 ? static_cast<uint16_t>(f[2] | (f[3] << 8)) : 0; }

class ConfigStore : public ::testing::Test {
protected:
    // No files and no store in memory: as the first start of a board.
    void SetUp() override {
        tg_test_fresh_board();
        tg_test_forget_config_store();
        mkdir("/home", 0700);
        LI_PrnInitialize();
        ASSERT_EQ(LI_OpenPrint(LI_PRN_MAIN, 2, 16384, 0), 0);
    }
    void TearDown() override { pal_fault_clear(); }

    // Everything the store printed on print line 0 since the last call.
    std::string Messages() {
        std::string s;
        for (const std::string &m : tg_test::DrainPrintLine(LI_PRN_MAIN)) s += m;
        return s;
    }
    std::string Get(const char *key) {
        char buf[128];
        int rc = ConfigGetParam(key, buf, sizeof buf);
        if (rc == 0) return buf;
        snprintf(buf, sizeof buf, "<%d>", rc);
        return buf;
    }
    void Set(const Records &recs) {
        for (const auto &[k, v] : recs) ASSERT_EQ(ConfigSetParam(k.c_str(), v.c_str()), 0) << k;
    }
    void ExpectSet(const Records &recs) {
        for (const auto &[k, v] : recs) EXPECT_EQ(Get(k.c_str()), v) << k;
    }
    // A = "1" in file 2 (sequence 5), then A = "2" in file 1 (6, current).
    void TwoCommits() {
        FirstStart();
        Set({{"A", "1"}});
        ASSERT_EQ(ConfigCommit(), 0);
        Set({{"A", "2"}});
        ASSERT_EQ(ConfigCommit(), 0);
    }
    void FirstStart() {
        unlink(ConfigPath(1));
        unlink(ConfigPath(2));
        ASSERT_EQ(ConfigParamInit(), 0);
        Messages();
    }
};

#endif
