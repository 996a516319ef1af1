// What SRTP costs an RTP packet of 172 bytes (a 12-byte header, 160 bytes
// of payload) under AES_CM_128_HMAC_SHA1_80 with a window of 128, in
// batches of 1,024 packets with rising sequence numbers: each batch is
// protected, then unprotected.  Three ways on the same bytes:
// - the module: srtp_out_process then srtp_in_process on the packets'
//   buffers, on the crypto engine model with its strict checks off;
// - Debian's libsrtp2 (its NSS build): srtp_protect and srtp_unprotect;
// - by hand with libcrypto: AES-128-CTR and HMAC-SHA1 contexts keyed
//   once, given each packet's counter (the session keys are the module's).
// Goals: at most 0.25 x Debian's libsrtp2 and at most 1.5 x by hand, both
// in the same run; together they stand for at most 1.0 x a libsrtp2 built
// on OpenSSL, which Debian does not ship.  The three agree on the bytes
// (checked before the runs).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>

#include <vector>

#include "bench/support/crypto_driver.h"
#include "bench/support/ratios.h"
#include "bench/support/srtp_by_hand.h"
#include "include/netrelayc.h"
#include "peers/mediafar/mediafar.h"

#include "netrelay/if_path.h"
#include "netrelay/srtp.h"
#include <linux/skbuff.h>
#include <linux/slab.h>
#undef min
#undef max
#undef current

namespace {

constexpr uint32_t kOwn = 0xc000020a, kFar = 0xc6336407;  // 192.0.2.10, 198.51.100.7
constexpr uint16_t kFrom = 8002, kTo = 40000;
constexpr uint32_t kSsrc = 0x5ee1c0de;
constexpr int kBatch = 1024, kRtp = 172, kHeader = 12, kTag = 10, kIp = 20, kUdp = 8, kDatagram = kIp + kUdp + kRtp;
const uint8_t kKey[16] = {0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0, 0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39};
const uint8_t kSalt[14] = {0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};

void put16(uint8_t *p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v & 0xffff);
}

// The RTP packet of seq.
void rtp(uint8_t *p, uint16_t seq) {
    p[0] = 0x80;
    p[1] = 0;
    put16(p + 2, seq);
    put32(p + 4, 160u * seq);
    put32(p + 8, kSsrc);
    for (int i = kHeader; i < kRtp; ++i) p[i] = uint8_t(i * 13 + 1);
}

// ---- the module ----
struct sk_buff *g_skb[kBatch];
uint16_t g_module_seq = 1;

int add(uint32_t flags) {
    ioc_srtp r = {};
    r.flags = flags;
    r.s.ip = kFar;
    r.s.port = kTo;
    r.s.key = 0x5038200B;   // AES counter mode, HMAC-SHA1, 16-byte key, 14-byte salt, 10-byte tag
    r.s.options = 0x0DC0;
    memcpy(r.s.master_key, kKey, sizeof kKey);
    memcpy(r.s.master_salt, kSalt, sizeof kSalt);
    r.window = 128;
    return srtp_ioctl(nullptr, nullptr, IOCTL_SET_SRTP, reinterpret_cast<unsigned long>(&r));
}

// The datagram from the own address to the far end, as the relay hands
// over a copy (its checksums do not matter to SRTP).
void datagram(struct sk_buff *skb, uint16_t seq) {
    uint8_t *ip = skb->data;
    memset(ip, 0, kIp + kUdp);
    ip[0] = 0x45;
    put16(ip + 2, kDatagram);
    ip[8] = 64;
    ip[9] = 17;
    put32(ip + 12, kOwn);
    put32(ip + 16, kFar);
    put16(ip + 20, kFrom);
    put16(ip + 22, kTo);
    put16(ip + 24, kUdp + kRtp);
    rtp(ip + kIp + kUdp, seq);
}

bool module_batch() {
    bool ok = true;
    for (struct sk_buff *skb : g_skb) {
        datagram(skb, g_module_seq++);
        ok &= srtp_out_process(nullptr, skb) == 0;
    }
    for (struct sk_buff *skb : g_skb) ok &= srtp_in_process(skb, nullptr, kFar, kTo) == 0;
    return ok;
}

// ---- libsrtp2 ----
mediafar::Session *g_out, *g_in;
std::vector<mediafar::Bytes> g_lib(kBatch);
uint16_t g_lib_seq = 1;

bool libsrtp2_batch() {
    bool ok = true;
    for (mediafar::Bytes &b : g_lib) {
        b.resize(kRtp);
        rtp(b.data(), g_lib_seq++);
        ok &= g_out->protect(b) == 0;
    }
    for (mediafar::Bytes &b : g_lib) ok &= g_in->unprotect(b) == 0;
    return ok;
}

// ---- by hand ----
tg_bench::SrtpByHand g_by_hand;
uint8_t g_sk[14];
uint8_t g_hand[kBatch][kRtp + 4 + 20];
uint16_t g_hand_seq = 1;
uint32_t g_hand_roc = 0;

// In place at p (kRtp bytes): the payload xor'ed with the keystream from
// the packet's counter: the salt, the SSRC at 4, the index at 8.
bool hand_cipher(uint8_t *p, uint32_t roc) {
    uint8_t iv[16] = {};
    memcpy(iv, g_sk, 14);
    for (int i = 0; i < 4; ++i) {
        iv[4 + i] ^= p[8 + i];
        iv[8 + i] ^= uint8_t(roc >> (24 - 8 * i));
    }
    iv[12] ^= p[2];
    iv[13] ^= p[3];
    return g_by_hand.crypt(iv, p + kHeader, kRtp - kHeader);
}
// The digest of the packet and its ROC into tag (20 bytes).
bool hand_mac(uint8_t *p, uint32_t roc, uint8_t *tag) {
    put32(p + kRtp, roc);
    return g_by_hand.digest(p, kRtp + 4, tag);
}

// Each packet's ROC follows from the sequence number's wraps; the tag is
// kept beside the ROC word, as if sent behind the packet.
bool hand_batch() {
    static uint32_t rocs[kBatch];
    bool ok = true;
    uint8_t tag[20];
    for (int i = 0; i < kBatch; ++i) {
        uint8_t *p = g_hand[i];
        rocs[i] = g_hand_roc;
        rtp(p, g_hand_seq);
        if (++g_hand_seq == 0) ++g_hand_roc;
        ok &= hand_cipher(p, rocs[i]) && hand_mac(p, rocs[i], tag);
        memcpy(p + kRtp + 4, tag, kTag);
    }
    for (int i = 0; i < kBatch; ++i) {
        uint8_t *p = g_hand[i];
        ok &= hand_mac(p, rocs[i], tag) && CRYPTO_memcmp(tag, p + kRtp + 4, kTag) == 0 && hand_cipher(p, rocs[i]);
    }
    return ok;
}

void BM_SrtpModule(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(module_batch());
    state.counters["per_packet"] = benchmark::Counter(double(kBatch), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
void BM_SrtpLibsrtp2(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(libsrtp2_batch());
    state.counters["per_packet"] = benchmark::Counter(double(kBatch), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
void BM_SrtpByHand(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(hand_batch());
    state.counters["per_packet"] = benchmark::Counter(double(kBatch), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_SrtpModule);
BENCHMARK(BM_SrtpLibsrtp2);
BENCHMARK(BM_SrtpByHand);

bool fail(const char *why) {
    fprintf(stderr, "%s\n", why);
    return false;
}

// The module's first packet (seq 1) leaves as libsrtp2 and the hand
// protect it, and each side takes the other's back.
bool agree() {
    struct sk_buff *skb = g_skb[0];
    datagram(skb, g_module_seq++);
    if (srtp_out_process(nullptr, skb) != 0 || skb->len != unsigned(kDatagram + kTag)) return fail("the module refuses");
    mediafar::Bytes module(skb->data + kIp + kUdp, skb->data + kIp + kUdp + kRtp + kTag);
    mediafar::Bytes lib(kRtp);
    rtp(lib.data(), g_lib_seq++);
    lib[1] |= 0x80;   // the module marks a session's first packet
    if (g_out->protect(lib) != 0 || lib != module) return fail("the module and libsrtp2 disagree");
    uint8_t *p = g_hand[0], tag[20];
    rtp(p, g_hand_seq++);
    p[1] |= 0x80;
    if (!hand_cipher(p, 0) || !hand_mac(p, 0, tag) || memcmp(p, module.data(), kRtp) != 0 ||
        memcmp(tag, module.data() + kRtp, kTag) != 0)
        return fail("the module and the hand disagree");
    if (g_in->unprotect(module) != 0) return fail("libsrtp2 refuses the module's packet");
    if (srtp_in_process(skb, nullptr, kFar, kTo) != 0 || skb->len != unsigned(kDatagram) ||
        memcmp(skb->data + kIp + kUdp, module.data(), kRtp) != 0)
        return fail("the module does not take its packet back");
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    hw::CryptoEngineModel engine;
    char info[CRYPTO_INFO_LEN];
    if (!tg_bench::start_crypto_driver(engine, info)) return 1;
    srtp_init(1);
    if (add(SRTP_FLAG_TX) || add(0)) {
        fprintf(stderr, "the sessions are refused\n");
        return 1;
    }
    const struct srtp_session *s = srtp_head_target(SRTP_HEAD_TX, kFar, kTo, 0, 0, 0);
    memcpy(g_sk, s->sk.sk, 14);
    if (!g_by_hand.start(s->sk.ek, s->sk.ak, s->sk.ak_len)) return 1;
    for (struct sk_buff *&skb : g_skb) {
        skb = alloc_skb(kDatagram + 64, GFP_KERNEL);
        skb_put(skb, kDatagram);
        skb->nh.raw = skb->data;
    }
    mediafar::Policy p;
    p.key.assign(kKey, kKey + sizeof kKey);
    p.salt.assign(kSalt, kSalt + sizeof kSalt);
    p.window = 128;
    p.inbound = false;
    mediafar::Session out(p);
    p.inbound = true;
    mediafar::Session in(p);
    g_out = &out;
    g_in = &in;
    for (mediafar::Bytes &b : g_lib) b.reserve(kRtp + 64);
    if (!out.ok() || !in.ok()) {
        fprintf(stderr, "libsrtp2 refuses the keys\n");
        return 1;
    }
    if (!agree()) return 1;
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter reporter({
        {"BM_SrtpModule", "BM_SrtpLibsrtp2", "SRTP through the module / Debian's libsrtp2", 0.25},
        {"BM_SrtpModule", "BM_SrtpByHand", "SRTP through the module / by hand with libcrypto", 1.5},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    for (struct sk_buff *skb : g_skb) kfree_skb(skb);
    srtp_init(0);
    crypto_init(0, info);
    return 0;
}
