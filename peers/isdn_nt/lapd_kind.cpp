#include "peers/isdn_nt/lapd_kind.h"

#include <strings.h>

namespace isdn_nt {
namespace {
const char *const kNames[kKinds] = {"I", "RR", "RNR", "REJ", "SABME", "DM", "UI", "DISC", "UA", "FRMR", "XID", "BAD"};

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

const char *dir_name(Dir d) { return d == Dir::ToBoard ? "to-board" : "to-peer"; }

bool parse_dir(const std::string &s, Dir *d) {
    if (s == "to-board") *d = Dir::ToBoard;
    else if (s == "to-peer") *d = Dir::ToPeer;
    else return false;
    return true;
}

Kind frame_kind(const Bytes &f) {
    if (f.size() < 3) return BAD;
    const uint8_t c = f[2];
    if ((c & 0x01) == 0) return f.size() >= 4 ? I : BAD;
    if ((c & 0x03) == 0x01) {
        if (f.size() < 4) return BAD;
        switch (c) {
        case 0x01: return RR;
        case 0x05: return RNR;
        case 0x09: return REJ;
        default: return BAD;
        }
    }
    switch (c & ~0x10) {  // U frame, P/F bit aside
    case 0x6F: return SABME;
    case 0x0F: return DM;
    case 0x03: return UI;
    case 0x43: return DISC;
    case 0x63: return UA;
    case 0x87: return FRMR;
    case 0xAF: return XID;
    default: return BAD;
    }
}

const char *kind_name(int k) { return k >= 0 && k < kKinds ? kNames[k] : "any"; }

bool parse_kind(const std::string &s, int *k) {
    if (strcasecmp(s.c_str(), "any") == 0) {
        *k = -1;
        return true;
    }
    for (int i = 0; i < kKinds; ++i) {
        if (strcasecmp(s.c_str(), kNames[i]) == 0) {
            *k = i;
            return true;
        }
    }
    return false;
}

std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * b.size());
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 0x0F];
    }
    return s;
}

bool parse_hex(const std::string &s, Bytes *out) {
    if (s.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace isdn_nt
