#ifndef TESTS_SUPPORT_BOARD_FILES_H
#define TESTS_SUPPORT_BOARD_FILES_H
// Files of the board root, seen two ways: through the boundary, as the
// system's code sees them (an absolute path lands in the board root, a
// relative one is relative to it), and as the host holds them (read past
// the boundary: what really landed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/board_root.h"
#include "tests/support/bytes.h"

namespace tg_test {

// Whole contents; empty when the file cannot be opened.
inline Bytes ReadBoardFile(const char *path) {
    Bytes b;
    int fd = open(path, O_RDONLY);
    if (fd < 0) return b;
    uint8_t buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) b.insert(b.end(), buf, buf + n);
    close(fd);
    return b;
}

inline std::string ReadBoardText(const char *path) {
    const Bytes b = ReadBoardFile(path);
    return std::string(b.begin(), b.end());
}

// Replaces the file with a new one of mode 0600 holding exactly b.
inline void WriteBoardFile(const char *path, const Bytes &b) {
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())) << path;
    close(fd);
}

inline void WriteBoardFile(const char *path, const std::string &text) {
    WriteBoardFile(path, Bytes(text.begin(), text.end()));
}

// The host path behind an absolute board path (std::filesystem is not routed).
inline std::filesystem::path HostPath(const std::string &board_path) {
    return std::filesystem::path(tg_test_board_root()) / board_path.substr(1);
}

inline std::string ReadHostFile(const std::string &board_path) {
    std::ifstream in(HostPath(board_path));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tg_test

#endif
