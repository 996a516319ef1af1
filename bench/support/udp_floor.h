#ifndef BENCH_SUPPORT_UDP_FLOOR_H
#define BENCH_SUPPORT_UDP_FLOOR_H
// The floor of a UDP or TCP forwarding hop, what any forwarder does with a
// frame: copy it and compute the IPv4 header's and the transport checksum
// (RFC 1071 over native 16-bit words, 32 and then eight bytes at a time;
// the folded sum is the value to store).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace tg_bench {

inline uint16_t csum(const uint8_t *p, size_t n, uint64_t sum = 0) {
    for (; n >= 32; n -= 32, p += 32) {
        uint64_t v[4];
        memcpy(v, p, 32);
        for (uint64_t w : v) sum += (w & 0xffffffffu) + (w >> 32);
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t v;
        memcpy(&v, p, 8);
        sum += (v & 0xffffffffu) + (v >> 32);
    }
    for (; n >= 2; n -= 2, p += 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        sum += v;
    }
    if (n) sum += *p;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// Both checksums of an Ethernet frame holding IPv4 (20-byte header) and
// UDP (protocol 17) or TCP (6), as a forwarder rewrites them.
inline void udp_checksums(uint8_t *f, size_t frame_len, uint8_t protocol = 17) {
    uint8_t *ip = f + 14, *udp = ip + 20;
    const size_t at = protocol == 6 ? 16 : 6;
    size_t ulen = frame_len - 14 - 20;
    ip[10] = ip[11] = 0;
    uint16_t s = csum(ip, 20);
    memcpy(ip + 10, &s, 2);
    uint8_t pseudo[12];
    memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0;
    pseudo[9] = protocol;
    pseudo[10] = uint8_t(ulen >> 8);
    pseudo[11] = uint8_t(ulen);
    udp[at] = udp[at + 1] = 0;
    uint16_t u = csum(udp, ulen, uint64_t(uint16_t(~csum(pseudo, 12))));
    memcpy(udp + at, &u, 2);
}

// The floor over batches of `batch` copies of frame.
inline void floor_batches(benchmark::State &state, const std::vector<uint8_t> &frame, size_t batch,
                          uint8_t protocol = 17) {
    std::vector<std::vector<uint8_t>> out(batch, std::vector<uint8_t>(frame.size()));
    for (auto _ : state) {
        for (auto &o : out) {
            memcpy(o.data(), frame.data(), frame.size());
            udp_checksums(o.data(), frame.size(), protocol);
            benchmark::DoNotOptimize(o.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * batch));
}

}  // namespace tg_bench
#endif
