/*
 * Builds packets from the inside out and takes captured ones apart again. The UDP and TCP builders
 * fill in their segment, checksum it over a pseudo-header and hand it to the IPv4 builder, whose
 * result can be cut into fragments or wrapped in an Ethernet header. In the other direction,
 * frames read from a capture file are parsed by offset and their checksums verified. Both
 * directions share one checksum routine, and a checksum field must be zero while its value is
 * being computed. Nothing is kept between calls.
 */
#include "tests/support/net_frames.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace tg_test {
namespace {
void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}
}  // namespace

std::string mac_text(const uint8_t m[6]) {
    return strf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

std::string ip_text(uint32_t ip) { return strf("%u.%u.%u.%u", ip >> 24, ip >> 16 & 0xff, ip >> 8 & 0xff, ip & 0xff); }

std::string strf(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Folding the carry after each word keeps sum within 16 bits, so one fold is enough: 0xffff +
// 0x0001 = 0x10000 folds to 0x0001, and the result is 0xfffe. Data that already holds its correct
// checksum sums to 0xffff and gives 0, which is how the parser verifies it.
uint16_t inet_checksum(const uint8_t *p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 2) {
        uint32_t word = uint32_t(p[i]) << 8;
        if (i + 1 < n) word |= p[i + 1];
        sum += word;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return uint16_t(~sum);
}

Bytes ipv4(const Ip4Header &h, const Bytes &payload) {
    Bytes p(20 + payload.size());
    // Version 4 and a header of 5 words, so no options. The total length below has 16 bits, which
    // leaves room for at most 65515 payload bytes.
    p[0] = 0x45;
    p[1] = h.tos;
    put16(&p[2], uint16_t(p.size()));
    put16(&p[4], h.id);
    put16(&p[6], h.frag);
    p[8] = h.ttl;
    p[9] = h.protocol;
    put32(&p[12], h.src);
    put32(&p[16], h.dst);
    // Computed last, over the finished header, while bytes 10 and 11 are still zero from the
    // vector's construction.
    put16(&p[10], inet_checksum(p.data(), 20));
    std::copy(payload.begin(), payload.end(), p.begin() + 20);
    return p;
}

uint16_t pseudo_checksum(uint32_t src, uint32_t dst, uint8_t protocol, const uint8_t *segment, size_t n) {
    // Source, destination, a zero byte, the protocol and the segment length; byte 8 stays zero
    // from construction.
    Bytes pseudo(12);
    put32(&pseudo[0], src);
    put32(&pseudo[4], dst);
    pseudo[9] = protocol;
    put16(&pseudo[10], uint16_t(n));
    pseudo.insert(pseudo.end(), segment, segment + n);
    return inet_checksum(pseudo.data(), pseudo.size());
}

Bytes udp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes &payload, uint16_t id) {
    Bytes udp(8 + payload.size());
    put16(&udp[0], sport);
    put16(&udp[2], dport);
    put16(&udp[4], uint16_t(udp.size()));
    std::copy(payload.begin(), payload.end(), udp.begin() + 8);
    uint16_t sum = pseudo_checksum(src, dst, 17, udp.data(), udp.size());
    // In UDP over IPv4 a zero field means that no checksum was sent, so a computed 0 goes out as
    // 0xffff, its equal in one's complement.
    put16(&udp[6], sum ? sum : 0xffff);
    Ip4Header h;
    h.src = src;
    h.dst = dst;
    h.id = id;
    return ipv4(h, udp);
}

static Bytes tcp4_with(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
                       uint8_t flags, const Bytes &payload, unsigned doff, uint16_t id) {
    Bytes tcp(20 + payload.size());
    put16(&tcp[0], sport);
    put16(&tcp[2], dport);
    put32(&tcp[4], seq);
    put32(&tcp[8], ack);
    // The data offset sits in the upper four bits: 5 words become 0x50. Values above 15 do not
    // fit.
    tcp[12] = uint8_t(doff << 4);
    tcp[13] = flags;
    put16(&tcp[14], 8192);
    std::copy(payload.begin(), payload.end(), tcp.begin() + 20);
    put16(&tcp[16], pseudo_checksum(src, dst, 6, tcp.data(), tcp.size()));
    Ip4Header h;
    h.src = src;
    h.dst = dst;
    h.id = id;
    h.protocol = 6;
    return ipv4(h, tcp);
}

Bytes tcp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq, const Bytes &payload,
           uint16_t id) {
    return tcp4_with(src, dst, sport, dport, seq, 0, 0x18 /* PSH, ACK */, payload, 5, id);
}

Bytes tcp4_seg(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
               const Bytes &payload, unsigned doff) {
    return tcp4_with(src, dst, sport, dport, seq, ack, flags, payload, doff, 1);
}

Bytes arp4(uint16_t op, const uint8_t sha[6], uint32_t sip, const uint8_t tha[6], uint32_t tip) {
    // Byte layout: hardware type 0, protocol type 2, address lengths 4 and 5, operation 6, sender
    // MAC 8 and IP 14, target MAC 18 and IP 24.
    Bytes a(28);
    put16(&a[0], 1);        // Ethernet
    put16(&a[2], 0x0800);   // IPv4
    a[4] = 6;
    a[5] = 4;
    put16(&a[6], op);
    std::copy(sha, sha + 6, a.begin() + 8);
    put32(&a[14], sip);
    std::copy(tha, tha + 6, a.begin() + 18);
    put32(&a[24], tip);
    return a;
}

Bytes ether(const uint8_t dst[6], const uint8_t src[6], uint16_t type, const Bytes &payload) {
    // Neither padding to the Ethernet minimum nor a frame check sequence is added.
    Bytes f(14 + payload.size());
    for (size_t i = 0; i < 6; ++i) {
        f[i] = dst[i];
        f[6 + i] = src[i];
    }
    put16(&f[12], type);
    std::copy(payload.begin(), payload.end(), f.begin() + 14);
    return f;
}

// Expects an unfragmented datagram, since flags and offset are written anew. With a 20-byte
// header, 3000 payload bytes and room 1480, the pieces carry 1480, 1480 and 40 bytes, and their
// fragment fields are 0x2000, 0x20b9 and 0x0172.
std::vector<Bytes> ip_fragments(const Bytes &datagram, size_t room) {
    size_t ihl = (datagram[0] & 0x0f) * 4u;
    Bytes header(datagram.begin(), datagram.begin() + long(ihl));
    size_t total = datagram.size() - ihl;
    // Offsets are counted in units of 8 bytes, so room is rounded down: 1477 becomes 1472. It must
    // be at least 8, because it is also the loop's step.
    room &= ~size_t(7);
    std::vector<Bytes> out;
    for (size_t off = 0; off < total; off += room) {
        size_t n = total - off < room ? total - off : room;
        bool more = off + n < total;
        Bytes f = header;
        f.insert(f.end(), datagram.begin() + long(ihl + off), datagram.begin() + long(ihl + off + n));
        put16(&f[2], uint16_t(f.size()));
        put16(&f[6], uint16_t((more ? 0x2000 : 0) | (off / 8)));
        // The copied header still holds the datagram's checksum, which has to be cleared before
        // the new one is computed.
        put16(&f[10], 0);
        put16(&f[10], inet_checksum(f.data(), ihl));
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Bytes> read_pcap(const std::string &path) {
    std::vector<Bytes> frames;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return frames;
    uint8_t global[24];
    if (fread(global, 1, sizeof global, f) == sizeof global && global[0] == 0xd4 && global[1] == 0xc3) {
        uint8_t rec[16];
        while (fread(rec, 1, sizeof rec, f) == sizeof rec) {
            // Bytes 8 to 11 of a record header give the captured length, the number of bytes that
            // follow in the file. A record cut short ends the reading, and the frames before it
            // are kept.
            size_t len = size_t(rec[8]) | size_t(rec[9]) << 8 | size_t(rec[10]) << 16 | size_t(rec[11]) << 24;
            Bytes frame(len);
            if (fread(frame.data(), 1, len, f) != len) break;
            frames.push_back(std::move(frame));
        }
    }
    fclose(f);
    return frames;
}

namespace {
uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t *p) { return uint32_t(rd16(p)) << 16 | rd16(p + 2); }
}  // namespace

// Each early return leaves ok false but keeps the fields read so far. The EtherType and both
// checksum results are only recorded and do not decide ok.
Frame parse_udp_frame(const Bytes &f) {
    Frame r;
    if (f.size() < 14 + 20) return r;
    memcpy(r.dst.data(), &f[0], 6);
    memcpy(r.src.data(), &f[6], 6);
    r.type = rd16(&f[12]);
    const uint8_t *ip = &f[14];
    r.ihl = (ip[0] & 0x0f) * 4u;
    if (r.ihl < 20 || f.size() < 14 + r.ihl) return r;
    r.tos = ip[1];
    r.tot_len = rd16(ip + 2);
    r.id = rd16(ip + 4);
    r.frag = rd16(ip + 6);
    r.ttl = ip[8];
    r.protocol = ip[9];
    r.saddr = rd32(ip + 12);
    r.daddr = rd32(ip + 16);
    r.ip_sum_ok = inet_checksum(ip, r.ihl) == 0;
    if (r.protocol != 17 || f.size() < 14 + r.ihl + 8) return r;
    const uint8_t *u = ip + r.ihl;
    r.sport = rd16(u);
    r.dport = rd16(u + 2);
    r.ulen = rd16(u + 4);
    r.usum = rd16(u + 6);
    // Taken from the frame's size and not from ulen, so any bytes behind the datagram count as
    // payload and enter the checksum.
    size_t seg = f.size() - 14 - r.ihl;
    r.payload.assign(u + 8, u + seg);
    Bytes pseudo(12);
    memcpy(&pseudo[0], ip + 12, 8);
    pseudo[9] = 17;
    pseudo[10] = uint8_t(seg >> 8);
    pseudo[11] = uint8_t(seg);
    pseudo.insert(pseudo.end(), u, u + seg);
    // A zero field means the sender gave no checksum, and that is reported as not verified.
    r.udp_sum_ok = r.usum != 0 && inet_checksum(pseudo.data(), pseudo.size()) == 0;
    r.ok = true;
    return r;
}

}  // namespace tg_test
