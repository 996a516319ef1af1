#ifndef TESTS_SUPPORT_Q921_H
#define TESTS_SUPPORT_Q921_H
// D-channel frames written from Q.921 itself (clause 3), for tests that
// play the far end of the data link or check what the board sent: the
// board's own encoder is never used to build an expected frame.
#include <stdint.h>

#include <vector>

namespace q921 {

typedef std::vector<uint8_t> Bytes;

enum Side { kUser, kNetwork };  // who sends the frame

// Control field codes, P/F bit clear (Q.921 Table 5).
enum : uint8_t {
    RR = 0x01, RNR = 0x05, REJ = 0x09,
    SABME = 0x6F, DM = 0x0F, UI = 0x03, DISC = 0x43, UA = 0x63, FRMR = 0x87, XID = 0xAF,
};
constexpr uint8_t kPfU = 0x10;  // P/F of a U frame

// Address field (3.3.2, Table 1): C/R is 1 in the network's commands and
// the user's responses.
inline Bytes address(Side from, bool command, uint8_t sapi = 0, uint8_t tei = 0) {
    const bool cr = (from == kNetwork) == command;
    return {static_cast<uint8_t>(sapi << 2 | (cr ? 0x02 : 0x00)), static_cast<uint8_t>(tei << 1 | 0x01)};
}

inline Bytes u_frame(Side from, bool command, uint8_t code, bool pf, const Bytes &info = {}, uint8_t sapi = 0,
                     uint8_t tei = 0) {
    Bytes f = address(from, command, sapi, tei);
    f.push_back(static_cast<uint8_t>(code | (pf ? kPfU : 0)));
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

inline Bytes s_frame(Side from, bool command, uint8_t code, uint8_t nr, bool pf) {
    Bytes f = address(from, command);
    f.push_back(code);
    f.push_back(static_cast<uint8_t>(nr << 1 | (pf ? 1 : 0)));
    return f;
}

// I frames are always commands.
inline Bytes i_frame(Side from, uint8_t ns, uint8_t nr, bool p, const Bytes &info) {
    Bytes f = address(from, true);
    f.push_back(static_cast<uint8_t>(ns << 1));
    f.push_back(static_cast<uint8_t>(nr << 1 | (p ? 1 : 0)));
    f.insert(f.end(), info.begin(), info.end());
    return f;
}

// The record read code 241 hands out for a frame, as framerdrv builds it:
// length (high byte only "above 255"), slot status, at most 266 bytes.
inline Bytes dch_record(const Bytes &frame, uint8_t status = 0xFE) {
    Bytes r = {static_cast<uint8_t>(frame.size() > 255 ? 1 : 0), static_cast<uint8_t>(frame.size() & 0xFF), status};
    r.insert(r.end(), frame.begin(), frame.begin() + (frame.size() < 266 ? frame.size() : 266));
    return r;
}

}  // namespace q921

#endif
