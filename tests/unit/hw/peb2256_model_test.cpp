// The framer model at its registers, without the driver.
#include <gtest/gtest.h>

#include <vector>

#include "framerdrv/peb2256.h"
#include "platform/hw/e1_line_proto.h"
#include "platform/hw/peb2256_model.h"
#include "tests/support/bytes.h"

namespace {

using hw::Peb2256Model;
using tg_test::Bytes;

constexpr uint8_t kGood = PEB2256_RSIS_VFR | PEB2256_RSIS_CRC;

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fr.on_tx_frame = [this](unsigned c, uint8_t, const Bytes &f) { sent.push_back({c, f}); };
        fr.on_tx_underrun = [this](unsigned c, uint8_t) { underruns.push_back(c); };
        for (unsigned n = 0; n < 6; ++n) fr.write(PEB2256_IMR0 + n, 1, 0x00);
        while (fr.read(PEB2256_GIS, 1)) for (unsigned n = 0; n < 6; ++n) fr.read(PEB2256_ISR0 + n, 1);
    }
    uint8_t rd(uint8_t r) { return uint8_t(fr.read(r, 1)); }
    void wr(uint8_t r, uint8_t v) { fr.write(r, 1, v); }
    static Bytes frame(size_t n) { return tg_test::pattern(n, 1, 5); }
    Peb2256Model fr;
    std::vector<std::pair<unsigned, Bytes>> sent;
    std::vector<unsigned> underruns;
};

TEST_F(ModelTest, ReceiveBlocksComeOneAtATimeAfterRmc) {
    Bytes f = frame(70);
    fr.rx_frame(0, E1_DCH_TIMESLOT, f.data(), f.size(), kGood);
    Bytes got;
    for (int block = 0; block < 2; ++block) {
        EXPECT_EQ(rd(PEB2256_ISR0), PEB2256_ISR0_RPF) << block;
        for (int i = 0; i < 32; ++i) got.push_back(rd(PEB2256_RFIFO));
        EXPECT_EQ(rd(PEB2256_ISR0), 0) << "no block before RMC";
        wr(PEB2256_CMDR, PEB2256_CMDR_RMC);
    }
    EXPECT_EQ(rd(PEB2256_ISR0), PEB2256_ISR0_RME);
    EXPECT_EQ(rd(PEB2256_RBCL), 71);   // the status byte counts
    EXPECT_EQ(rd(PEB2256_RBCH), 0);
    for (int i = 0; i < 6; ++i) got.push_back(rd(PEB2256_RFIFO));
    EXPECT_EQ(rd(PEB2256_RFIFO), kGood);
    EXPECT_EQ(rd(PEB2256_RSIS), kGood);
    EXPECT_EQ(got, f);
    EXPECT_EQ(fr.rx_overreads(0), 0u);
    rd(PEB2256_RFIFO);
    EXPECT_EQ(fr.rx_overreads(0), 1u);
    wr(PEB2256_CMDR, PEB2256_CMDR_RMC);
    EXPECT_EQ(fr.rx_pending(0), 0u);
}

TEST_F(ModelTest, SecondControllerCountsModulo128) {
    wr(PEB2256_MODE2, 0x88);
    wr(PEB2256_TSEL2, 7);
    for (size_t n : {1, 30, 31, 32, 95, 126, 127, 128, 200, 1000, 1503}) {
        Bytes f = frame(n);
        fr.rx_frame(1, 8, f.data(), f.size(), kGood);
        EXPECT_EQ(fr.rx_pending(1), 0u) << "other time slot";
        fr.rx_frame(1, 7, f.data(), f.size(), kGood);
        size_t taken = 0;
        uint8_t isr;
        while ((isr = rd(PEB2256_ISR4)) == PEB2256_ISR4_RPF2) {
            for (int i = 0; i < 32; ++i) rd(PEB2256_FIFO2);
            taken += 32;
            wr(PEB2256_CMDR2, PEB2256_CMDR_RMC);
        }
        ASSERT_EQ(isr, PEB2256_ISR4_RME2) << n;
        size_t total = n + 1;
        EXPECT_EQ(rd(PEB2256_RBC2), ((total - 1) % 128) + 1) << n;
        for (size_t i = taken; i < total; ++i) rd(PEB2256_FIFO2);
        EXPECT_EQ(rd(PEB2256_RSIS2), kGood);
        wr(PEB2256_CMDR2, PEB2256_CMDR_RMC);
    }
    EXPECT_EQ(fr.rx_overreads(1), 0u);
}

TEST_F(ModelTest, MaskedCausesAreLatchedNotIndicated) {
    wr(PEB2256_IMR0, 0xFF);
    Bytes f = frame(5);
    fr.rx_frame(0, E1_DCH_TIMESLOT, f.data(), f.size(), kGood);
    EXPECT_EQ(rd(PEB2256_GIS), 0);
    EXPECT_EQ(rd(PEB2256_ISR0), 0);
    wr(PEB2256_IMR0, 0x7F);
    EXPECT_EQ(rd(PEB2256_GIS), 0x01);
    EXPECT_EQ(rd(PEB2256_ISR0), PEB2256_ISR0_RME);
    EXPECT_EQ(rd(PEB2256_ISR0), 0) << "clears on read";
    EXPECT_EQ(rd(PEB2256_GIS), 0);
}

TEST_F(ModelTest, XprFollowsEveryChunkAndOverfillIsFlagged) {
    Bytes f = frame(40);
    EXPECT_TRUE(rd(PEB2256_SIS) & PEB2256_SIS_XFW);
    for (int i = 0; i < 32; ++i) wr(PEB2256_XFIFO, f[i]);
    EXPECT_FALSE(rd(PEB2256_SIS) & PEB2256_SIS_XFW) << "pool full";
    wr(PEB2256_CMDR, PEB2256_CMDR_XHF);
    EXPECT_EQ(rd(PEB2256_ISR1), PEB2256_ISR1_XPR);
    for (int i = 32; i < 40; ++i) wr(PEB2256_XFIFO, f[i]);
    wr(PEB2256_CMDR, PEB2256_CMDR_XHF | PEB2256_CMDR_XME);
    EXPECT_EQ(rd(PEB2256_ISR1), PEB2256_ISR1_XPR) << "the last chunk too";
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, f);
    EXPECT_EQ(fr.tx_overfills(0), 0u);
    for (int i = 0; i < 33; ++i) wr(PEB2256_XFIFO, 0);
    EXPECT_EQ(fr.tx_overfills(0), 1u);
    auto log = fr.write_log();
    EXPECT_EQ(log.back(), (hw::RegWrite{PEB2256_CMDR, 0x0A})) << "FIFO bytes left out";
    EXPECT_EQ(fr.write_log(true).size(), log.size() + 73);
}

TEST_F(ModelTest, PacedChunksLeaveAtLineRateAndUnderrunWithoutTheNext) {
    fr.set_tx_mode(hw::TxMode::Paced);
    for (int i = 0; i < 32; ++i) wr(PEB2256_XFIFO, uint8_t(i));
    wr(PEB2256_CMDR, PEB2256_CMDR_XHF);
    EXPECT_EQ(rd(PEB2256_ISR1), 0);
    fr.advance(31 * Peb2256Model::kByteNs);
    EXPECT_EQ(rd(PEB2256_ISR1), 0);
    // polling the status while waiting moves the line on by a byte
    EXPECT_TRUE(rd(PEB2256_SIS) & PEB2256_SIS_XFW);
    EXPECT_EQ(rd(PEB2256_ISR1), PEB2256_ISR1_XPR);
    fr.advance(31 * Peb2256Model::kByteNs);
    EXPECT_TRUE(underruns.empty());
    fr.advance(Peb2256Model::kByteNs);
    EXPECT_EQ(underruns, std::vector<unsigned>{0});
    EXPECT_EQ(rd(PEB2256_ISR1), PEB2256_ISR1_XDU);
    EXPECT_TRUE(sent.empty());
    wr(PEB2256_CMDR, PEB2256_CMDR_XRES);
    EXPECT_EQ(rd(PEB2256_ISR1), PEB2256_ISR1_XPR);
}

TEST_F(ModelTest, LiveLineStatusAndItsCauses) {
    wr(PEB2256_FMR2, 0x83);
    rd(PEB2256_ISR2);
    const struct { uint8_t cond; uint8_t frs0, isr2; } steps[] = {
        {E1_COND_RAI, PEB2256_FRS0_RRA, PEB2256_ISR2_RA},
        {0, 0, PEB2256_ISR2_RAR},
        {E1_COND_LOS, PEB2256_FRS0_LOS | PEB2256_FRS0_LFA | PEB2256_FRS0_LMFA, PEB2256_ISR2_LOS | PEB2256_ISR2_LFA},
        {E1_COND_AIS, PEB2256_FRS0_AIS | PEB2256_FRS0_LFA | PEB2256_FRS0_LMFA, PEB2256_ISR2_LOS | PEB2256_ISR2_AIS},
        {E1_COND_LMFA, PEB2256_FRS0_LMFA, PEB2256_ISR2_AIS | PEB2256_ISR2_FAR},
        {0, 0, PEB2256_ISR2_MFAR},
        {E1_COND_LFA | E1_COND_RAI, PEB2256_FRS0_LFA | PEB2256_FRS0_LMFA, PEB2256_ISR2_LFA},
    };
    for (auto &s : steps) {
        fr.set_line(s.cond);
        EXPECT_EQ(rd(PEB2256_FRS0), s.frs0) << int(s.cond);
        EXPECT_EQ(rd(PEB2256_ISR2), s.isr2) << int(s.cond);
    }
    fr.set_line(0);
    rd(PEB2256_ISR2);
    fr.crc4_errors(2);
    EXPECT_EQ(rd(PEB2256_ISR0), PEB2256_ISR0_CRC4);
    wr(PEB2256_FMR2, 0x03);
    fr.crc4_errors(2);
    EXPECT_EQ(rd(PEB2256_ISR0), 0) << "no CRC4 check without CRC4 multiframe";
}

TEST_F(ModelTest, PeripheralResetRestoresThePowerUpState) {
    wr(PEB2256_IMR2, 0x00);
    wr(0x36, 0x08);
    fr.set_reset_line(true);
    EXPECT_EQ(rd(PEB2256_GIS), 0);
    wr(PEB2256_IMR2, 0x00);       // ignored while held
    fr.set_reset_line(false);
    EXPECT_EQ(fr.reg(PEB2256_IMR2), 0xFF);
    EXPECT_EQ(fr.reg(0x36), 0x00);
    EXPECT_TRUE(rd(PEB2256_SIS) & PEB2256_SIS_XFW);
    wr(PEB2256_IMR2, 0x00);
    EXPECT_EQ(rd(PEB2256_ISR2) & PEB2256_ISR2_FAR, PEB2256_ISR2_FAR) << "alignment after the reset";
}

}  // namespace
