#ifndef TESTS_SUPPORT_HOST_TOOL_H
#define TESTS_SUPPORT_HOST_TOOL_H
// Host programs a test runs as independent peers (python3, openssl, gzip,
// mkmerge...): started with posix_spawnp, since the boundary refuses
// system(); they see host paths, so board files are named by HostPath.
#include <string>
#include <vector>

namespace tg_test {

// Runs argv[0] (searched on PATH) and waits.  Its standard output goes to
// *out when given (else to the test's), standard input is /dev/null.
// Returns its exit status, or -1 when it could not start or was killed.
int RunTool(const std::vector<std::string> &argv, std::string *out = nullptr);

// The host path of a board path ("/home/x") in this process's board root.
std::string HostPath(const std::string &board_path);

// Writes text or bytes to a board file (replacing it); false on failure.
bool WriteBoardFile(const std::string &board_path, const std::string &data, unsigned mode = 0644);
// A board file's content; "" when it cannot be read.
std::string ReadBoardFile(const std::string &board_path);
bool BoardFileExists(const std::string &board_path);

}  // namespace tg_test
#endif
