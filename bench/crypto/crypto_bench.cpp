// What the driver and the engine model cost an SRTP packet of 172 bytes
// (a 12-byte header and 160 bytes of payload): AES-128 counter mode over
// the payload, then HMAC-SHA1 over the packet and its 4-byte roll-over
// counter, through crypto_packet_srtp_icm on the model (strict checks
// off), against the same work by hand with libcrypto: a cipher context
// keyed once and given each packet's counter, an HMAC context
// re-initialised keeping its key.  The host's AES instructions make this
// a measure of the driver's and the model's overhead, not of the board.
// Both give the same bytes (checked before the runs).  Goal: at most 1.3.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include "bench/support/crypto_driver.h"
#include "bench/support/ratios.h"
#include "bench/support/srtp_by_hand.h"

#include "netrelay/crypto.h"
#include <linux/slab.h>
#undef min
#undef max
#undef current

namespace {

constexpr int kHeader = 12, kPayload = 160, kPacket = kHeader + kPayload, kAuthed = kPacket + 4;
const u8 kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const u8 kCounter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0x00, 0x00};
const u8 kAuthKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                         0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};

u8 *g_packet;  // from the kernel arena, as a packet's buffer is
u8 g_tag[32];
tg_bench::SrtpByHand g_hand;

void fill() {
    for (int i = 0; i < kAuthed; ++i) g_packet[i] = u8(i * 13 + 1);
}

int ours() {
    crypto_op op = {};
    crypto_ctx ctx = {};
    ctx.mode = 0x41000 | CRYPTO_CTL_ENCRYPT | CRYPTO_CTL_HMAC;
    op.in = op.out = g_packet + kHeader;
    op.len = kPayload;
    op.key = kKey;
    op.key_len = 16;
    op.counter = kCounter;
    op.counter_len = 16;
    op.auth_key = kAuthKey;
    op.auth_key_len = 20;
    op.auth_data = g_packet;
    op.auth_len = kAuthed;
    op.tag = g_tag;
    return crypto_packet_srtp_icm(&op, &ctx);
}

bool theirs() { return g_hand.crypt(kCounter, g_packet + kHeader, kPayload) && g_hand.digest(g_packet, kAuthed, g_tag); }

void BM_SrtpThroughTheModel(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(ours());
}

void BM_SrtpByHand(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(theirs());
}

BENCHMARK(BM_SrtpThroughTheModel);
BENCHMARK(BM_SrtpByHand);

}  // namespace

int main(int argc, char **argv) {
    hw::CryptoEngineModel engine;
    char info[CRYPTO_INFO_LEN];
    if (!tg_bench::start_crypto_driver(engine, info)) return 1;
    g_packet = static_cast<u8 *>(kmalloc(kAuthed, GFP_KERNEL));
    if (!g_hand.start(kKey, kAuthKey, sizeof kAuthKey)) return 1;
    u8 mine[kAuthed + 20];
    fill();
    if (ours() != 0) {
        fprintf(stderr, "the operation fails\n");
        return 1;
    }
    memcpy(mine, g_packet, kAuthed);
    memcpy(mine + kAuthed, g_tag, 20);
    fill();
    if (!theirs() || memcmp(mine, g_packet, kAuthed) != 0 || memcmp(mine + kAuthed, g_tag, 20) != 0) {
        fprintf(stderr, "the two disagree\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter reporter(
        {{"BM_SrtpThroughTheModel", "BM_SrtpByHand", "crypto_packet_srtp_icm on the model / by hand", 1.3}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    crypto_init(0, info);
    kfree(g_packet);
    return 0;
}
