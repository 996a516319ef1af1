#ifndef TESTS_SUPPORT_TSHARK_H
#define TESTS_SUPPORT_TSHARK_H
// tshark, the independent decoder of our captures, and the runner of the
// other independent tools the tests use.
#include <string>
#include <vector>

namespace tg_test {

// Runs argv[0] (found on PATH) with its arguments and gives its standard
// output; false when it cannot be started or fails.  posix_spawnp: the
// boundary lets neither system() nor popen() run host tools.
bool run_tool(const std::vector<std::string> &argv, std::string *out);

// Runs `tshark -n -r capture args...`.
bool tshark(const std::string &capture, const std::vector<std::string> &args, std::string *out);

// The lines of a text (a final line without its end counts too).
std::vector<std::string> text_lines(const std::string &text);

}  // namespace tg_test
#endif
