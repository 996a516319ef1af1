#ifndef PEERS_ISDN_NT_WORDS_H
#define PEERS_ISDN_NT_WORDS_H
// Command lines: words split at blanks, whole numbers in decimal or 0x hex.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace isdn_nt {

inline std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

inline bool parse_u64(const std::string &s, uint64_t *v) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (errno || *end) return false;
    *v = n;
    return true;
}

// A whole number within [lo, hi].
inline bool parse_num(const std::string &s, long lo, long hi, long *v) {
    uint64_t n;
    if (!parse_u64(s, &n) || n > uint64_t(hi) || long(n) < lo) return false;
    *v = long(n);
    return true;
}

}  // namespace isdn_nt

#endif
