#ifndef TESTS_SUPPORT_TSHARK_H
#define TESTS_SUPPORT_TSHARK_H
// tshark, the independent decoder of our captures, and the runner of the
// other independent tools the tests use (library testnet).
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace tg_test {

// Runs argv[0] (found on PATH) with its arguments and gives its standard
// output; false when it cannot be started or fails.  posix_spawnp: the
// boundary lets neither system() nor popen() run host tools.
bool run_tool(const std::vector<std::string> &argv, std::string *out);

// Runs `tshark -n -r capture args...`.
bool tshark(const std::string &capture, const std::vector<std::string> &args, std::string *out);

// True when tshark runs and reads the capture.
inline bool tshark_usable(const std::string &capture) {
    std::string out;
    return tshark(capture, {"-c", "1"}, &out);
}

// Ethernet frames written as the hex text text2pcap (wireshark-common)
// reads, and turned by it into a pcap at path (relative: in the board
// root); false when that fails.
bool text2pcap(const std::vector<Bytes> &frames, const std::string &path);

// The fields of every Q.931 message of a capture: a line a message, the
// fields separated by commas (an absent field is empty); "" when tshark fails.
inline std::string q931_fields(const std::string &capture, const std::vector<std::string> &fields) {
    std::vector<std::string> args = {"-Y", "q931", "-T", "fields", "-E", "separator=,"};
    for (const std::string &f : fields) args.insert(args.end(), {"-e", f});
    std::string out;
    return tshark(capture, args, &out) ? out : "";
}

// The lines of a text (a final line without its end counts too).
std::vector<std::string> text_lines(const std::string &text);

// Number of lines of a tshark output.
inline size_t tshark_lines(const std::string &s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace tg_test
#endif
