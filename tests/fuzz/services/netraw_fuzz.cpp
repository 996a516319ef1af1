// ARP and ICMP echo replies: arbitrary received frames through the match
// functions of the waits, each frame in a buffer of exactly its length.
// Byte 0: flags (bit 0 take the asked address from the frame so the later
// checks are reached, bits 1-3 the ARP mode), bytes 1-4 the asked IPv4
// address, 5-8 the device's, 9-14 its MAC, 15-20 the peer's MAC, 21-22 the
// echo sequence number.  The rest is the frame.
#include <string.h>

#include <vector>

#include "services/netraw.h"
#include "tests/fuzz/fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    uint32_t ip = in.u32();
    xarp_device dev{};
    dev.sock = -1;
    dev.ip = in.u32();
    for (uint8_t &b : dev.mac) b = in.u8();
    uint8_t peer[6];
    for (uint8_t &b : peer) b = in.u8();
    uint16_t seq = in.u16();
    std::vector<uint8_t> frame(in.p, in.p + in.n);
    const uint8_t *f = frame.empty() ? nullptr : frame.data();
    int len = static_cast<int>(frame.size());

    uint32_t arp_ip = ip, icmp_ip = ip;
    if (flags & 1) {
        if (len >= 32) memcpy(&arp_ip, f + 28, 4);
        if (len >= 42) memcpy(&dev.ip, f + 38, 4);
        if (len >= 30) memcpy(&icmp_ip, f + 26, 4);
        if (len >= 12) {
            memcpy(dev.mac, f, 6);
            memcpy(peer, f + 6, 6);
        }
    }
    uint8_t mac[6];
    if (f) {
        xarp_matchReply(f, len, &dev, arp_ip, (flags >> 1) & 7, mac);
        xarp_matchReply(f, len, &dev, arp_ip, (flags >> 1) & 7, nullptr);
        xicmp_matchReply(f, len, &dev, icmp_ip, peer, seq);
    }
    return 0;
}
