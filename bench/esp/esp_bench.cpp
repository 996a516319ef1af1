// What ESP over UDP costs one RTP packet of 172 bytes (a 180-byte UDP
// datagram): udpencap_out_process enciphers it into a 208-byte datagram
// (3DES with three keys, 184 bytes of ciphertext, a fresh IV) and
// udpencap_in_process restores it, on the crypto engine model with its
// strict checks off; against libcrypto's DES-EDE3-CBC enciphering and
// deciphering the same 184 bytes with contexts keyed once.  3DES, about
// 7 us a direction here, dominates; what is left is the transforms' and
// the driver's own work.  Both read the same bytes (checked before the
// runs).  Goal: at most 1.2.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <openssl/evp.h>

#include "bench/support/crypto_driver.h"
#include "bench/support/ratios.h"
#include "include/netrelayc.h"

#include "netrelay/esp.h"
#include <linux/skbuff.h>
#include <linux/slab.h>
#undef min
#undef max
#undef current

namespace {

constexpr uint32_t kOwn = 0xc000020a, kFar = 0x0a000002;  // 192.0.2.10, 10.0.0.2
constexpr uint16_t kFrom = 8002, kTo = 5004;
constexpr int kDatagram = 180, kSealed = 184, kIp = 20;
const u8 kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                     0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const u8 kIv[8] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};

struct sk_buff *g_skb;       // the packet, from the kernel arena as the relay's copies are
struct esp_sa *g_tx;
u8 g_plain[kSealed], g_sealed[kSealed], g_back[kSealed];
EVP_CIPHER_CTX *g_enc, *g_dec;

void put16(u8 *p, unsigned v) {
    p[0] = u8(v >> 8);
    p[1] = u8(v);
}

// The 180-byte datagram with its IPv4 header (its checksums do not
// matter to ESP).
void fill(u8 *ip) {
    memset(ip, 0, kIp + kDatagram);
    ip[0] = 0x45;
    put16(ip + 2, kIp + kDatagram);
    ip[8] = 64;
    ip[9] = 17;
    for (int i = 0; i < 4; ++i) {
        ip[12 + i] = u8(kOwn >> (24 - 8 * i));
        ip[16 + i] = u8(kFar >> (24 - 8 * i));
    }
    put16(ip + 20, kFrom);
    put16(ip + 22, kTo);
    put16(ip + 24, kDatagram);
    for (int i = 28; i < kIp + kDatagram; ++i) ip[i] = u8(i * 13 + 1);
}

int add(uint32_t flags) {
    ioc_esp_sa r = {};
    r.flags = flags | ESP_FLAG_UDPENCAP;
    r.sa.ip = kFar;
    r.sa.port = kTo;
    r.sa.spi = 0x1234;
    r.sa.alg = CRYPTO_ALG_3DES | CRYPTO_ALG_CBC;
    memcpy(r.sa.key, kKey, sizeof kKey);
    r.sa.key_len = sizeof kKey;
    r.sa.iv_len = 8;
    return esp_ioctl(IOCTL_ADD_SA, reinterpret_cast<unsigned long>(&r));
}

// Out and back: the packet holds the datagram again afterwards.
int ours() {
    int rc = udpencap_out_process(g_skb, g_tx);
    return rc ? rc : udpencap_in_process(g_skb);
}

bool theirs() {
    int n = 0, m = 0;
    return EVP_EncryptInit_ex2(g_enc, nullptr, nullptr, kIv, nullptr) &&
           EVP_EncryptUpdate(g_enc, g_sealed, &n, g_plain, kSealed) && n == kSealed &&
           EVP_DecryptInit_ex2(g_dec, nullptr, nullptr, kIv, nullptr) &&
           EVP_DecryptUpdate(g_dec, g_back, &m, g_sealed, kSealed) && m == kSealed;
}

void BM_EspOutAndBack(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(ours());
}

void BM_TripleDesByHand(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(theirs());
}

BENCHMARK(BM_EspOutAndBack);
BENCHMARK(BM_TripleDesByHand);

bool fail(const char *why) {
    fprintf(stderr, "%s\n", why);
    return false;
}

// Both sides read the same bytes: what the transform sends, libcrypto
// deciphers into the datagram and its trailer, and back in the packet is
// the datagram with its checksum cleared.
bool agree() {
    u8 *ip = g_skb->data;
    if (udpencap_out_process(g_skb, g_tx) != 0 || g_skb->len != kIp + 208) return fail("the transform refuses");
    u8 iv[8];
    memcpy(iv, ip + kIp + 16, 8);
    memcpy(g_sealed, ip + kIp + 24, kSealed);
    int n = 0;
    if (!EVP_DecryptInit_ex2(g_dec, nullptr, nullptr, iv, nullptr) ||
        !EVP_DecryptUpdate(g_dec, g_back, &n, g_sealed, kSealed) || n != kSealed)
        return fail("libcrypto refuses");
    u8 want[kIp + kDatagram];
    fill(want);
    put16(want + 26, 0);
    memcpy(g_plain, want + kIp, kDatagram);
    g_plain[180] = 1;
    g_plain[181] = 2;
    g_plain[182] = 2;
    g_plain[183] = 17;
    if (memcmp(g_back, g_plain, kSealed) != 0) return fail("the two disagree on the ciphertext");
    if (udpencap_in_process(g_skb) != 0 || g_skb->len != kIp + kDatagram ||
        memcmp(ip + kIp, want + kIp, kDatagram) != 0)
        return fail("the datagram does not come back");
    return theirs() && memcmp(g_back, g_plain, kSealed) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    hw::CryptoEngineModel engine;
    char info[CRYPTO_INFO_LEN];
    if (!tg_bench::start_crypto_driver(engine, info)) return 1;
    if (add(ESP_FLAG_TX) || add(0)) {
        fprintf(stderr, "the associations are refused\n");
        return 1;
    }
    g_tx = esp_head_index(ESP_HEAD_TX, 0);
    g_skb = alloc_skb(kIp + kDatagram + 64, GFP_KERNEL);
    fill(skb_put(g_skb, kIp + kDatagram));
    g_skb->nh.raw = g_skb->data;
    g_enc = EVP_CIPHER_CTX_new();
    g_dec = EVP_CIPHER_CTX_new();
    EVP_CIPHER *des3 = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    if (!des3 || !EVP_EncryptInit_ex2(g_enc, des3, kKey, kIv, nullptr) ||
        !EVP_DecryptInit_ex2(g_dec, des3, kKey, kIv, nullptr) || !EVP_CIPHER_CTX_set_padding(g_enc, 0) ||
        !EVP_CIPHER_CTX_set_padding(g_dec, 0)) {
        fprintf(stderr, "libcrypto refuses the key\n");
        return 1;
    }
    if (!agree()) return 1;
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter reporter(
        {{"BM_EspOutAndBack", "BM_TripleDesByHand", "ESP out and back on the model / 3DES both ways by hand", 1.2}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    kfree_skb(g_skb);
    crypto_init(0, info);
    EVP_CIPHER_free(des3);
    EVP_CIPHER_CTX_free(g_dec);
    EVP_CIPHER_CTX_free(g_enc);
    return 0;
}
