#ifndef TESTS_SUPPORT_Q921_H
#define TESTS_SUPPORT_Q921_H
// D-channel frames written from Q.921 itself (clause 3), for tests that
// play the far end of the data link or check what the board sent: the
// board's own encoder is never used to build an expected frame.
#include <stdint.h>

#include <algorithm>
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
inline uint8_t address1(Side from, bool command, uint8_t sapi) {
    const bool cr = (from == kNetwork) == command;
    return static_cast<uint8_t>(sapi << 2 | (cr ? 0x02 : 0x00));
}
inline uint8_t address2(uint8_t tei) { return static_cast<uint8_t>(tei << 1 | 0x01); }

// n header bytes, then the information field (sized once: no growth).
inline Bytes with_info(const uint8_t *head, size_t n, const Bytes &info) {
    Bytes f(n + info.size());
    std::copy(head, head + n, f.begin());
    std::copy(info.begin(), info.end(), f.begin() + static_cast<long>(n));
    return f;
}

inline Bytes u_frame(Side from, bool command, uint8_t code, bool pf, const Bytes &info = {}, uint8_t sapi = 0,
                     uint8_t tei = 0) {
    const uint8_t head[] = {address1(from, command, sapi), address2(tei),
                            static_cast<uint8_t>(code | (pf ? kPfU : 0))};
    return with_info(head, sizeof head, info);
}

inline Bytes s_frame(Side from, bool command, uint8_t code, uint8_t nr, bool pf) {
    return {address1(from, command, 0), address2(0), code, static_cast<uint8_t>(nr << 1 | (pf ? 1 : 0))};
}

// I frames are always commands.
inline Bytes i_frame(Side from, uint8_t ns, uint8_t nr, bool p, const Bytes &info) {
    const uint8_t head[] = {address1(from, true, 0), address2(0), static_cast<uint8_t>(ns << 1),
                            static_cast<uint8_t>(nr << 1 | (p ? 1 : 0))};
    return with_info(head, sizeof head, info);
}

// The record read code 241 hands out for a frame, as framerdrv builds it:
// length (high byte only "above 255"), slot status, at most 266 bytes.
inline Bytes dch_record(const Bytes &frame, uint8_t status = 0xFE) {
    const uint8_t head[] = {static_cast<uint8_t>(frame.size() > 255 ? 1 : 0),
                            static_cast<uint8_t>(frame.size() & 0xFF), status};
    return with_info(head, sizeof head, Bytes(frame.begin(), frame.begin() + std::min<long>(frame.size(), 266)));
}

}  // namespace q921

#endif
