// SRTP and SRTCP on the receive side: arbitrary datagrams to
// srtp_in_process, addressed to one of four receive sessions (the
// gateway's AES session, SRTCP with an MKI, a per-SSRC session, ARIA) on
// the strict engine model.  The input is a byte (bits 0-1: the session;
// bit 2: the rest is a packet the target protects first with a transmit
// twin of the session's keys, so the checks behind the tag are reached;
// bit 3: the engine fails a pass), then the UDP payload.  Each answer is
// one of the transforms' own; a packet taken is one whole, consistent
// datagram, a refused one keeps its length; nothing is left allocated
// and no rule of the engine or the kernel is broken.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "include/netrelayc.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/netrelay_board.h"

#include "netrelay/if_path.h"
#include "netrelay/srtp.h"
#include <linux/skbuff.h>
#include <linux/slab.h>
#undef min
#undef max
#undef current

namespace {

constexpr uint32_t kOwnIp = 0xc000020a;  // 192.0.2.10
constexpr uint32_t kFarIp = 0xc6336407;  // 198.51.100.7
constexpr uint32_t kSsrc = 0x01020304;

struct Session {
    uint16_t port;
    uint32_t flags, word;
    uint16_t options;
};
// key words: add, cipher, authentication, MKI, key, salt and tag lengths
constexpr uint32_t Word(uint32_t cipher, uint32_t mki, uint32_t key, uint32_t tag) {
    return 1u | cipher << 1 | 1u << 3 | mki << 5 | key << 9 | 14u << 18 | tag << 27;
}
const Session kSessions[4] = {
    {8002, 0, 0x5038200B, 0x0DC0},
    {8003, SRTP_FLAG_RTCP, Word(1, 4, 32, 4), 0},
    {8004, SRTP_FLAG_SSRC, Word(1, 2, 24, 10), 0},
    {8006, 0, Word(1, 0, 16, 10), 0x2DC0},
};

kf_devfile *g_dev = nullptr;
hw::CryptoEngineModel *g_engine = nullptr;
size_t g_blocks = 0;

void Fail(const char *why, long v = 0) {
    fprintf(stderr, "fuzz_srtp_rx: %s (%ld)\n", why, v);
    __builtin_trap();
}

void Cmd(unsigned code, const void *rec) {
    if (kf_dev_ioctl(g_dev, code, reinterpret_cast<unsigned long>(rec)) != 0) Fail("programming the sessions");
}

// Fresh sessions for each input, and a transmit twin of each.
void Sessions() {
    for (uint32_t dir : {0u, uint32_t(SRTP_FLAG_TX)}) {
        ioc_srtp_clear all = {dir, 0, 0, {0, 0}, 0};
        Cmd(IOCTL_CLEAR_SRTP, &all);
    }
    for (unsigned i = 0; i < 4; ++i)
        for (uint32_t dir : {0u, uint32_t(SRTP_FLAG_TX)}) {
            ioc_srtp r = {};
            r.flags = kSessions[i].flags | dir;
            r.s.ip = dir ? kFarIp : kOwnIp;
            r.s.port = kSessions[i].port;
            r.s.key = kSessions[i].word;
            r.s.options = kSessions[i].options;
            for (unsigned k = 0; k < sizeof r.s.master_key; ++k) r.s.master_key[k] = uint8_t(0x40 + 3 * k + i);
            for (unsigned k = 0; k < sizeof r.s.master_salt; ++k) r.s.master_salt[k] = uint8_t(0x90 + k);
            for (unsigned k = 0; k < sizeof r.s.mki; ++k) r.s.mki[k] = uint8_t(k + 1);
            r.s.ssrc = kSessions[i].flags & SRTP_FLAG_SSRC ? kSsrc : 0;
            r.window = 128;
            Cmd(IOCTL_SET_SRTP, &r);
        }
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    g_engine = netrelay_board_load();
    if (!g_engine) Fail("module");
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_dev) != 0) Fail("device");
    Sessions();
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    unsigned sel = in.u8();
    const Session &which = kSessions[sel & 3];
    Sessions();
    std::vector<uint8_t> payload(in.p, in.p + in.n);
    if ((sel & 4) && payload.size() >= 12 && payload.size() < 1900) {
        // protected as a true peer would: the twin's transform on a copy
        // with room for the trailer
        struct srtp_session *twin = srtp_head_target(SRTP_HEAD_TX, kFarIp, which.port, 0, 0, 0);
        int rtcp = (which.flags & SRTP_FLAG_RTCP) != 0;
        payload[0] = uint8_t(0x80 | (payload[0] & 0x3f));
        if (which.flags & SRTP_FLAG_SSRC) Put32(&payload[rtcp ? 4 : 8], kSsrc);
        u8 *buf = static_cast<u8 *>(kmalloc(payload.size() + 64, GFP_ATOMIC));
        memcpy(buf, payload.data(), payload.size());
        int len = int(payload.size());
        if ((rtcp ? srtcp_encrypt(twin, nullptr, buf, len) : srtp_encrypt(twin, nullptr, buf, len)) == 0)
            payload.assign(buf, buf + len + twin->mk.mki_len + twin->mk.tag_len + (rtcp ? 4 : 0));
        kfree(buf);
    }

    const unsigned tot = unsigned(20 + 8 + payload.size());
    if (tot > 0xffff) return 0;
    struct sk_buff *skb = alloc_skb(tot + 64, GFP_ATOMIC);
    uint8_t *ip = skb_put(skb, tot);
    memset(ip, 0, 28);
    ip[0] = 0x45;
    Put16(ip + 2, tot);
    ip[8] = 64;
    ip[9] = 17;
    Put32(ip + 12, kFarIp);
    Put32(ip + 16, kOwnIp);
    Put16(ip + 20, 40000);
    Put16(ip + 22, which.port);
    Put16(ip + 24, unsigned(8 + payload.size()));
    if (!payload.empty()) memcpy(ip + 28, payload.data(), payload.size());
    skb->nh.raw = ip;

    if (sel & 8) g_engine->fail_next_pass();
    int rc = srtp_in_process(skb, nullptr, kOwnIp, which.port);
    switch (rc) {
    case 0:
        if (Be16(ip + 2) != skb->len || Be16(ip + 24) != skb->len - 20 || skb->len > tot)
            Fail("a taken packet whose lengths do not fit", long(skb->len));
        break;
    case -2: case -3: case -4: case -20: case -21: case -22: case -23: case -24: case -25: case -26:
        if (skb->len != tot) Fail("a refused packet changed its length", long(skb->len));
        break;
    default: Fail("an answer of no transform", rc);
    }
    kfree_skb(skb);
    if (sel & 8) {
        // a failure no pass took: spent on a pass of the target's own
        uint8_t *b = static_cast<uint8_t *>(kmalloc(16, GFP_ATOMIC));
        memset(b, 0, 16);
        aes_ctr_crypto(srtp_head_target(SRTP_HEAD_RX, kOwnIp, kSessions[0].port, 0, 0, 0), b, 16, 1);
        kfree(b);
    }
    if (kf_kmalloc_live() != g_blocks) Fail("allocations left behind", long(kf_kmalloc_live()));
    if (kf_hw_violations()) Fail("the driver broke the engine's protocol");
    if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) Fail("kernel fault");
    return 0;
}
