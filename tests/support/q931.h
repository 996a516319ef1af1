#ifndef TESTS_SUPPORT_Q931_H
#define TESTS_SUPPORT_Q931_H
// Q.931 messages written from the standard itself (clause 4), for tests
// that play the peer of layer 3 or check what it sent: the board's own
// encoder is never used to build an expected message.
#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "peers/scriptline/scriptline.h"

namespace q931 {

typedef std::vector<uint8_t> Bytes;

// Message types (Table 4-2).
enum : uint8_t {
    ALERTING = 0x01, CALL_PROCEEDING = 0x02, PROGRESS = 0x03, SETUP = 0x05, CONNECT = 0x07,
    SETUP_ACK = 0x0D, CONNECT_ACK = 0x0F, USER_INFO = 0x20, SUSPEND_REJ = 0x21, RESUME = 0x26,
    DISCONNECT = 0x45, RESTART = 0x46, RELEASE = 0x4D, RESTART_ACK = 0x4E, RELEASE_COMP = 0x5A,
    FACILITY = 0x62, NOTIFY = 0x6E, STATUS_ENQ = 0x75, INFORMATION = 0x7B, STATUS = 0x7D,
};

// Protocol discriminator 08, a 2-octet call reference (4.3: the flag is
// 0 from the side that allocated the reference, 1 towards it), the type,
// then the elements.
inline Bytes msg(bool flag, uint16_t cref, uint8_t type, const Bytes &elements = {}) {
    Bytes m(5 + elements.size());  // sized once: no growth
    m[0] = 0x08;
    m[1] = 0x02;
    m[2] = static_cast<uint8_t>((flag ? 0x80 : 0x00) | (cref >> 8 & 0x7F));
    m[3] = static_cast<uint8_t>(cref & 0xFF);
    m[4] = type;
    std::copy(elements.begin(), elements.end(), m.begin() + 5);
    return m;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    size_t n = 0;
    for (const Bytes &p : parts) n += p.size();
    Bytes out(n);
    auto at = out.begin();
    for (const Bytes &p : parts) at = std::copy(p.begin(), p.end(), at);
    return out;
}

// Cause (4.5.12): CCITT coding, location user, the value with bit 8 set.
inline Bytes cause(uint8_t value) { return {0x08, 0x02, 0x80, static_cast<uint8_t>(0x80 | value)}; }
// Call state (4.5.7).
inline Bytes call_state(uint8_t s) { return {0x14, 0x01, s}; }
// Channel identification (4.5.13) of a primary-rate interface: exclusive,
// one B-channel given by number.
inline Bytes channel(uint8_t c) { return {0x18, 0x03, 0xA9, 0x83, static_cast<uint8_t>(0x80 | c)}; }
// Bearer capability (4.5.5): speech, circuit mode 64 kbit/s, A-law.
inline Bytes speech() { return {0x04, 0x03, 0x80, 0x90, 0xA3}; }

// A SETUP for channel c as a network sends it.
inline Bytes setup(uint16_t cref, uint8_t c) { return msg(false, cref, SETUP, cat({speech(), channel(c)})); }

// "08 02 80 d1": the messages in hexadecimal, as the line peer writes frames.
using scriptline::hex;

}  // namespace q931

#endif
