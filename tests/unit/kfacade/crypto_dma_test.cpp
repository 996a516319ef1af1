// The SoC's crypto driver as the facade gives it, DMA coherence records,
// allocation spans and device-model violations.
#include "tests/unit/kfacade/kf_test.h"

#include <asm/arch/crypto.h>
#include <asm/dma-mapping.h>

namespace {

TEST_F(Kf, CryptoQueryHandsOutAnEngineHoldingEveryBitAskedFor) {
    crypto_engine block{};
    crypto_desc engine{"test-engine", CRYPTO_CAP_DES | CRYPTO_CAP_3DES | CRYPTO_CAP_AES | CRYPTO_CAP_SHA1, &block};
    EXPECT_EQ(nullptr, crypto_query(CRYPTO_CAP_DES));  // nothing provided
    ASSERT_EQ(0, kf_crypto_provide(&engine));
    crypto_desc other{"other", ~0u, &block};
    EXPECT_EQ(-EBUSY, kf_crypto_provide(&other));
    struct Case {
        u32 asked;
        bool given;
    } cases[] = {
        {0x118000, true},  // DES, 3DES, AES
        {CRYPTO_CAP_AES, true},
        {0, true},
        {0x118000 | CRYPTO_CAP_MD5, false},
        {CRYPTO_CAP_SHA256, false},
    };
    for (const Case &c : cases) EXPECT_EQ(c.given ? &engine : nullptr, crypto_query(c.asked)) << std::hex << c.asked;
    kf_crypto_withdraw();
    EXPECT_EQ(nullptr, crypto_query(0));
    EXPECT_EQ(0, kf_crypto_provide(&other));
    kf_crypto_withdraw();
}

TEST_F(Kf, ConsistentSyncIsRecordedPerDirectionUntilForgotten) {
    alignas(16) static uint8_t buf[256];
    consistent_sync(buf, 128, DMA_TO_DEVICE);
    consistent_sync(buf + 128, 64, DMA_FROM_DEVICE);
    consistent_sync(buf + 200, 16, DMA_BIDIRECTIONAL);
    struct Case {
        size_t off, len;
        int dir;
        bool synced;
    } cases[] = {
        {0, 128, DMA_TO_DEVICE, true},    {16, 32, DMA_TO_DEVICE, true},
        {0, 129, DMA_TO_DEVICE, false},   {0, 128, DMA_FROM_DEVICE, false},
        {128, 64, DMA_FROM_DEVICE, true}, {120, 16, DMA_TO_DEVICE, false},  // across two records
        {200, 16, DMA_TO_DEVICE, true},   {200, 16, DMA_FROM_DEVICE, true},
        {0, 16, DMA_BIDIRECTIONAL, false}, {0, 16, DMA_NONE, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.synced, kf_dma_synced(buf + c.off, c.len, c.dir) != 0) << c.off << "+" << c.len << " dir " << c.dir;
    kf_dma_forget();
    EXPECT_FALSE(kf_dma_synced(buf, 16, DMA_TO_DEVICE));
    EXPECT_FALSE(kf_dma_synced(buf + 200, 16, DMA_FROM_DEVICE));
}

TEST_F(Kf, KmallocSpanLiesInsideOneLiveAllocation) {
    auto *a = static_cast<uint8_t *>(kmalloc(100, GFP_KERNEL));
    auto *b = static_cast<uint8_t *>(kmalloc(100, GFP_KERNEL));
    ASSERT_TRUE(a && b);
    uint8_t stack[16];
    struct Case {
        const void *p;
        size_t len;
        bool inside;
    } cases[] = {
        {a, 100, true},     {a + 99, 1, true},   {a + 50, 50, true}, {a, 0, true},
        {a, 101, false},    {a + 99, 2, false},  {a - 1, 1, false},  {stack, 1, false},
        {nullptr, 1, false}, {a + 100, 1, false},  // the red zone
    };
    for (const Case &c : cases) EXPECT_EQ(c.inside, kf_kmalloc_span(c.p, c.len) != 0) << c.p << "+" << c.len;
    kfree(a);
    EXPECT_FALSE(kf_kmalloc_span(a, 1));
    EXPECT_TRUE(kf_kmalloc_span(b, 100));
    kfree(b);
}

TEST_F(Kf, DeviceModelViolationsAreCountedAndPrinted) {
    kf_hw_violation("crypto-engine", "source not made coherent");
    kf_hw_violation("crypto-engine", "two contexts");
    EXPECT_EQ(2, kf_hw_violations());
    EXPECT_EQ((std::vector<std::string>{"crypto-engine: source not made coherent", "crypto-engine: two contexts"}),
              kf_printk_lines());
    kf_checks_reset();
    EXPECT_EQ(0, kf_hw_violations());
}

}  // namespace
