#ifndef TESTS_SUPPORT_FRESH_BOARD_H
#define TESTS_SUPPORT_FRESH_BOARD_H
// Puts the test process's board back to the state a fresh process starts
// in, for fixtures whose cases rely on it whichever cases ran before them:
// an empty board root (with an empty /tmp), the working directory at the
// board's "/", no faults armed, an empty refusal log.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "pal/pal.h"
#include "tests/support/board_root.h"

inline void tg_test_fresh_board() {
    namespace fs = std::filesystem;
    pal_fault_clear();
    pal_log_clear();
    const fs::path root = tg_test_board_root();
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
    fs::create_directories(root / "tmp", ec);
    if (chdir("/") != 0) perror("chdir /");  // the board's
}

// A fixture whose every case starts on a fresh board:
//   using GetSymbol = FreshBoardTest;  TEST_F(GetSymbol, MapFile) ...
class FreshBoardTest : public testing::Test {
protected:
    void SetUp() override { tg_test_fresh_board(); }
};

#endif
