#ifndef TESTS_SUPPORT_SUBCTL_MSGS_H
#define TESTS_SUPPORT_SUBCTL_MSGS_H
// Sub-control payloads of the controller link as a peer writes and reads
// them, spelt out byte by byte (no code of the board's): NAT-discovery
// messages (service 1) and parameter-service messages (service 2).
// Addresses and ports are given in host order and written big-endian.
#include <stdint.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

namespace tg_test {

using Bytes8 = std::vector<uint8_t>;

inline Bytes8 Cat(std::initializer_list<Bytes8> parts) {
    Bytes8 out;
    for (const Bytes8 &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void PutBe(Bytes8 &b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(uint64_t{v} >> (8 * i)));
}

// ---- NAT discovery ----

// type, 8, reserved 0, family 1, port, IPv4
inline Bytes8 StunAddrTlv(uint8_t type, uint32_t ip, uint16_t port) {
    Bytes8 e = {type, 8, 0, 1};
    PutBe(e, port, 2);
    PutBe(e, ip, 4);
    return e;
}
// change request (66) or error code (132): type, 2, value
inline Bytes8 StunShortTlv(uint8_t type, uint16_t value) {
    Bytes8 e = {type, 2};
    PutBe(e, value, 2);
    return e;
}
inline Bytes8 StunMsg(uint8_t msgType, std::initializer_list<Bytes8> elements) {
    Bytes8 m = {1, msgType};
    for (const Bytes8 &e : elements) m.insert(m.end(), e.begin(), e.end());
    return m;
}

// A NAT-discovery payload read plainly: its elements in order, stopping at
// one that does not fit.
struct StunTlv {
    uint8_t type;
    Bytes8 value;
};
inline std::vector<StunTlv> StunTlvs(const Bytes8 &payload) {
    std::vector<StunTlv> out;
    for (size_t i = 2; i + 2 <= payload.size() && i + 2 + payload[i + 1] <= payload.size(); i += 2 + payload[i + 1])
        out.push_back({payload[i], Bytes8(payload.begin() + i + 2, payload.begin() + i + 2 + payload[i + 1])});
    return out;
}
struct StunAddrValue {
    uint32_t ip;
    uint16_t port;
    bool operator==(const StunAddrValue &) const = default;
};
inline std::optional<StunAddrValue> StunAddrOf(const Bytes8 &payload, uint8_t type) {
    for (const StunTlv &t : StunTlvs(payload))
        if (t.type == type && t.value.size() == 8 && t.value[1] == 1)
            return StunAddrValue{static_cast<uint32_t>(t.value[4]) << 24 | t.value[5] << 16 | t.value[6] << 8 | t.value[7],
                                 static_cast<uint16_t>(t.value[2] << 8 | t.value[3])};
    return std::nullopt;
}
inline std::optional<uint16_t> StunShortOf(const Bytes8 &payload, uint8_t type) {
    for (const StunTlv &t : StunTlvs(payload))
        if (t.type == type && t.value.size() == 2) return static_cast<uint16_t>(t.value[0] << 8 | t.value[1]);
    return std::nullopt;
}

// ---- parameter service ----

inline Bytes8 ParamTlv(uint8_t type, const Bytes8 &value) {
    Bytes8 e(2 + value.size());
    e[0] = type;
    e[1] = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), e.begin() + 2);
    return e;
}
inline Bytes8 Be(uint32_t v, int bytes) {
    Bytes8 b;
    PutBe(b, v, bytes);
    return b;
}
struct ParamParty {
    uint16_t devType;
    std::array<uint8_t, 6> mac;
    uint32_t ip;
};
// The seven header elements: session, target (device type, MAC, IPv4),
// sender (the same three).
inline Bytes8 ParamHeader(uint16_t session, const ParamParty &to, const ParamParty &from) {
    return Cat({ParamTlv('1', Be(session, 2)), ParamTlv('2', Be(to.devType, 2)),
                ParamTlv('3', Bytes8(to.mac.begin(), to.mac.end())), ParamTlv('4', Be(to.ip, 4)),
                ParamTlv('5', Be(from.devType, 2)), ParamTlv('6', Bytes8(from.mac.begin(), from.mac.end())),
                ParamTlv('7', Be(from.ip, 4))});
}
inline Bytes8 ParamMsg(uint8_t msgType, const Bytes8 &header, const Bytes8 &elements = {}) {
    return Cat({{2, msgType}, header, elements});
}

// A parameter message read plainly (header elements of their length only).
struct ParamRead {
    uint8_t type = 0;
    uint16_t session = 0;
    ParamParty to{}, from{};
    std::optional<uint8_t> result, unicast;  // elements 33 and 17
    size_t headerElements = 0;
};
inline ParamRead ReadParam(const Bytes8 &m) {
    ParamRead r;
    if (m.size() < 2) return r;
    r.type = m[1];
    auto num = [](const uint8_t *p, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
        return v;
    };
    for (size_t i = 2; i + 2 <= m.size() && i + 2 + m[i + 1] <= m.size(); i += 2 + m[i + 1]) {
        const uint8_t *v = &m[i + 2];
        size_t n = m[i + 1];
        switch (m[i]) {
        case '1': r.session = static_cast<uint16_t>(num(v, n)); break;
        case '2': r.to.devType = static_cast<uint16_t>(num(v, n)); break;
        case '3': if (n == 6) std::copy(v, v + 6, r.to.mac.begin()); break;
        case '4': r.to.ip = num(v, n); break;
        case '5': r.from.devType = static_cast<uint16_t>(num(v, n)); break;
        case '6': if (n == 6) std::copy(v, v + 6, r.from.mac.begin()); break;
        case '7': r.from.ip = num(v, n); break;
        case 33: if (n == 1) r.result = v[0]; break;
        case 17: if (n == 1) r.unicast = v[0]; break;
        default: continue;
        }
        if (m[i] >= '1' && m[i] <= '7') ++r.headerElements;
    }
    return r;
}

}  // namespace tg_test

#endif
