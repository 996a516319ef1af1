// What ARIA counter mode costs a packet payload (160 bytes: 20 ms of
// G.711; 1,200 bytes), against libcrypto's ARIA-128-CTR doing the same
// work: keyed once, its counter set for every call.  Both give the same
// bytes (checked before the runs).  Goal: at most 1.0 at both sizes.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <openssl/evp.h>

#include "bench/support/ratios.h"
#include "netrelay/aria.h"

namespace {

const u8 kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// The last byte starts at 0x00 and 1,200 bytes are 75 blocks, so it ends at 0x4a and no carry
// leaves it during a call.
const u8 kCounter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0x01, 0x00};
// Bounds g_in, g_out and the copy in main, so a larger Arg needs a larger kMax first.
constexpr int kMax = 1200;

u32 g_rk[ARIA_RK_WORDS];
int g_rounds;
u8 g_in[kMax], g_out[kMax];
EVP_CIPHER_CTX *g_evp;

void ours(int n) {
    // A fresh copy per call starts every call at kCounter, whatever the callee does to the array.
    u8 ctr[16];
    memcpy(ctr, kCounter, 16);
    crypto_aria_icm(g_in, g_out, n, ctr, g_rk, g_rounds);
}

bool theirs(int n) {
    int len = 0;
    // The null cipher and key keep what main set; only the counter is replaced, restarting the
    // keystream. Counter mode doesn't pad, so the update alone yields all n bytes.
    return EVP_EncryptInit_ex2(g_evp, nullptr, nullptr, kCounter, nullptr) &&
           EVP_EncryptUpdate(g_evp, g_out, &len, g_in, n) && len == n;
}

void BM_AriaIcm(benchmark::State &state) {
    int n = int(state.range(0));
    for (auto _ : state) {
        ours(n);
        benchmark::DoNotOptimize(g_out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_EvpAriaCtr(benchmark::State &state) {
    int n = int(state.range(0));
    for (auto _ : state) {
        theirs(n);
        benchmark::DoNotOptimize(g_out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// The argument becomes part of the run's name, as in "BM_AriaIcm/160", which the reporter's pairs
// in main must match.
BENCHMARK(BM_AriaIcm)->Arg(160)->Arg(1200);
BENCHMARK(BM_EvpAriaCtr)->Arg(160)->Arg(1200);

}  // namespace

int main(int argc, char **argv) {
    // Must precede any call of ours(), which reads both the round keys and the round count.
    g_rounds = aria_keysetupenc(kKey, 128, g_rk);
    g_evp = EVP_CIPHER_CTX_new();
    EVP_CIPHER *aria = EVP_CIPHER_fetch(nullptr, "ARIA-128-CTR", nullptr);
    if (!aria || !EVP_EncryptInit_ex2(g_evp, aria, kKey, nullptr, nullptr)) {
        fprintf(stderr, "libcrypto has no ARIA-128-CTR\n");
        return 1;
    }
    // The cast wraps modulo 256: i = 36 gives 255, i = 37 gives 6.
    for (int i = 0; i < kMax; ++i) g_in[i] = u8(i * 7 + 3);
    for (int n : {160, 1200}) {
        u8 mine[kMax];
        ours(n);
        // Both sides write g_out, so this result is saved before theirs() overwrites it.
        memcpy(mine, g_out, size_t(n));
        if (!theirs(n) || memcmp(mine, g_out, size_t(n)) != 0) {
            fprintf(stderr, "the two disagree at %d bytes\n", n);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    tg_bench::RatioReporter reporter({{"BM_AriaIcm/160", "BM_EvpAriaCtr/160", "crypto_aria_icm / EVP at 160 bytes", 1.0},
                                      {"BM_AriaIcm/1200", "BM_EvpAriaCtr/1200", "crypto_aria_icm / EVP at 1200 bytes", 1.0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    EVP_CIPHER_free(aria);
    EVP_CIPHER_CTX_free(g_evp);
    return 0;
}
