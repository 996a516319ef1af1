#ifndef TESTS_SUPPORT_DSP_PCAP_H
#define TESTS_SUPPORT_DSP_PCAP_H
// Headers the DSP is given, as packets tshark reads: one-packet captures
// and the IPv4/UDP header of a 0x9000 command (host form).  Link the
// library testnet (tshark) and the kernel stand-in's capture writer.
#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/kernel/pcap_file.h"
#include "tests/support/bytes.h"
#include "tests/support/net_frames.h"
#include "tests/support/tshark.h"

namespace tg_test {

// One packet in a capture of its own (link type 101: raw IPv4; 1: Ethernet).
inline std::string one_packet(const char *name, uint32_t link, const Bytes &pkt) {
    unlink(name);
    kf::PcapFile f;
    EXPECT_EQ(0, f.open(name, link));
    f.write(nullptr, 0, pkt.data(), pkt.size());
    f.close();
    return name;
}

// tshark's output, with IPv4 header checksums verified.
inline std::string tshark_out(const std::string &cap, std::vector<std::string> args) {
    std::string out;
    args.insert(args.begin(), {"-o", "ip.check_checksum:TRUE"});
    EXPECT_TRUE(tshark(cap, args, &out));
    return out;
}

inline std::string tshark_fields(const std::string &cap, std::vector<std::string> args) {
    args.insert(args.begin(), {"-T", "fields"});
    return tshark_out(cap, args);
}

// The IPv4 and UDP header of bytes 10-37 of a 0x9000 with the lengths a
// payload of n bytes gives it and its checksum (RFC 791), worked out here.
inline Bytes ip_udp(const Bytes &cmd, size_t n) {
    Bytes h(cmd.begin() + 10, cmd.begin() + 38);
    const uint16_t total = static_cast<uint16_t>(28 + n), udp = static_cast<uint16_t>(8 + n);
    h[2] = total >> 8, h[3] = total & 0xFF;
    h[24] = udp >> 8, h[25] = udp & 0xFF;
    h[10] = h[11] = 0;
    const uint16_t sum = inet_checksum(h.data(), 20);
    h[10] = sum >> 8, h[11] = sum & 0xFF;
    return h;
}

}  // namespace tg_test

#endif
