// ESP over UDP on the receive side: arbitrary datagrams to
// udpencap_in_process, addressed to one of four receive associations
// (DES, 3DES with three keys, AES-256 with NAT, one without cipher
// support to reach: none at that port) on the strict engine model.
// The input is a byte (bits 0-1: the association; bit 2: the rest is
// plaintext the target seals with the association's key, so the checks
// behind the cipher are reached; bit 3: the engine fails the pass; bit 4:
// another SPI), a little-endian u32 sequence number, then the IV and the
// ciphertext (or plaintext).  Each answer is one of the transform's own;
// a datagram it takes is one whole, consistent UDP datagram; nothing is
// left allocated and no rule of the engine or the kernel is broken.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "include/netrelayc.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/fuzz/netrelay/netrelay_board.h"

#include "netrelay/esp.h"
#include <linux/skbuff.h>
#undef min
#undef max
#undef current

namespace {

constexpr uint32_t kOwnIp = 0xc000020a;  // 192.0.2.10
constexpr uint32_t kFarIp = 0xc6336407;  // 198.51.100.7

struct Sa {
    uint16_t port;
    uint32_t flags, alg;
    int key_len;
};
const Sa kSas[4] = {
    {8002, ESP_FLAG_UDPENCAP, CRYPTO_ALG_DES | CRYPTO_ALG_CBC, 8},
    {8004, ESP_FLAG_UDPENCAP, CRYPTO_ALG_3DES | CRYPTO_ALG_CBC, 24},
    {8006, ESP_FLAG_UDPENCAP | ESP_FLAG_NAT, CRYPTO_ALG_AES | CRYPTO_ALG_CBC, 32},
    {8008, 0, 0, 0},
};
constexpr uint32_t kSpi = 0x1000;

kf_devfile *g_dev = nullptr;
hw::CryptoEngineModel *g_engine = nullptr;
size_t g_blocks = 0;

void Fail(const char *why, long v = 0) {
    fprintf(stderr, "fuzz_esp_rx: %s (%ld)\n", why, v);
    __builtin_trap();
}

void Cmd(unsigned code, const void *rec) {
    if (kf_dev_ioctl(g_dev, code, reinterpret_cast<unsigned long>(rec)) != 0) Fail("programming the associations");
}

// Fresh associations for each input: the window and the counters start
// over, so an input gives the same answers whenever it runs.
void Associations() {
    ioc_esp_del all = {0, 0};
    Cmd(IOCTL_DEL_SA, &all);
    for (unsigned i = 0; i < 3; ++i) {
        ioc_esp_sa r = {};
        r.flags = kSas[i].flags;
        r.sa.ip = kOwnIp;
        r.sa.port = kSas[i].port;
        r.sa.spi = kSpi + i;
        r.sa.alg = kSas[i].alg;
        for (int k = 0; k < kSas[i].key_len; ++k) r.sa.key[k] = uint8_t(0x30 + 7 * k + i);
        r.sa.key_len = kSas[i].key_len;
        r.sa.iv_len = kSas[i].alg & CRYPTO_ALG_AES ? 16 : 8;
        Cmd(IOCTL_ADD_SA, &r);
    }
}

uint16_t IpSum(const uint8_t *p, unsigned n) {
    uint32_t s = 0;
    for (unsigned i = 0; i < n; i += 2) s += Be16(p + i);
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    return uint16_t(~s);
}

// The bytes behind the IV enciphered in place with the association's key
// and mode, whole blocks only: what a true peer would have sent.
void Seal(struct esp_sa *sa, uint8_t *esp, size_t &len) {
    size_t iv = size_t(sa->iv_len), block = sa->cmode & CRYPTO_CTL_AES ? 16 : 8;
    if (len < iv + block) return;
    size_t body = (len - iv) / block * block;
    len = iv + body;
    uint8_t chain[16];
    memcpy(chain, esp, iv);
    crypto_op op = {};
    crypto_ctx ctx = {};
    op.in = esp + iv;
    op.out = crypto_dev.work1;
    op.len = int(body);
    op.key = sa->key;
    op.key_len = sa->key_len;
    op.iv = chain;
    op.iv_len = int(iv);
    ctx.mode = sa->cmode | CRYPTO_CTL_ENCRYPT;
    if (crypto_packet_esp(&op, &ctx) == 0) memcpy(esp + iv, crypto_dev.work1, body);
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    g_engine = netrelay_board_load();
    if (!g_engine) Fail("module");
    if (kf_dev_open(NETRELAY_MAJOR, 0, O_RDWR | O_NONBLOCK, &g_dev) != 0) Fail("device");
    Associations();
    g_blocks = kf_kmalloc_live();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    unsigned sel = in.u8();
    uint32_t seq = in.u32();
    const Sa &which = kSas[sel & 3];
    Associations();
    struct esp_sa *sa = esp_head_target(ESP_HEAD_RX, kOwnIp, which.port, 0, 0, 0);

    std::vector<uint8_t> esp(8 + in.n);
    Put32(&esp[0], (sel & 16) ? kSpi + 0x100 : kSpi + (sel & 3));
    Put32(&esp[4], seq);
    if (in.n) memcpy(&esp[8], in.p, in.n);
    size_t body = in.n;
    if ((sel & 4) && sa) Seal(sa, &esp[8], body);
    esp.resize(8 + body);

    const unsigned tot = unsigned(20 + 8 + esp.size());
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
    Put16(ip + 10, IpSum(ip, 20));
    Put16(ip + 20, 40000);
    Put16(ip + 22, which.port);
    Put16(ip + 24, unsigned(8 + esp.size()));
    memcpy(ip + 28, esp.data(), esp.size());
    skb->nh.raw = ip;

    const unsigned passes = g_engine->passes();
    if (sel & 8) g_engine->fail_next_pass();
    int rc = udpencap_in_process(skb);
    if ((sel & 8) && g_engine->passes() == passes) {
        // the failure no pass took goes to one of the target's own
        uint8_t block[16] = {};
        size_t n = sizeof block;
        Seal(esp_head_target(ESP_HEAD_RX, kOwnIp, kSas[0].port, 0, 0, 0), block, n);
    }
    switch (rc) {
    case 0: {
        // one whole datagram: the IP header's length, checksum and
        // protocol, and the UDP header's length, agree with the bytes there
        if (skb->len < 28 || Be16(ip + 2) != skb->len || IpSum(ip, 20) != 0 || ip[9] != 17)
            Fail("a deciphered IP header that does not fit", long(skb->len));
        if (Be16(ip + 24) != skb->len - 20 || Be16(ip + 26) != 0) Fail("a deciphered UDP header that does not fit");
        break;
    }
    case 1:
        if (sa) Fail("an association's datagram taken for someone else's");
        [[fallthrough]];
    case -2:
    case -4:
    case -5:
    case -7:
    case -8:
        if (skb->len != tot) Fail("a refused datagram changed its length", long(skb->len));
        break;
    default: Fail("an answer of no transform", rc);
    }
    kfree_skb(skb);
    if (kf_kmalloc_live() != g_blocks) Fail("allocations left behind", long(kf_kmalloc_live()));
    if (kf_hw_violations()) Fail("the driver broke the engine's protocol");
    if (kf_might_sleep_violations() || kf_lock_violations() || kf_memory_errors()) Fail("kernel fault");
    return 0;
}
