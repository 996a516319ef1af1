// PHY routines against a clause-22 register model placed behind the MDIO
// functions; sleeps are counted, never slept.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "main/gw_mdio.h"
#include "services/netif.h"

namespace {

struct PhyModel {
    unsigned char addr = 2;
    bool answers = true;            // false: the voice processor never answers
    bool link = true;
    int reset_reads = 3;            // reads of register 0 before the reset bit clears (-1: never)
    int link_back_after = 2;        // status reads after a reset before the link returns
    int status_zero_reads = 0;      // status reads that give 0 after a restart
    uint16_t abilities = 0x7800 | 0x0008;  // 100FD 100HD 10FD 10HD, AN able
    uint16_t partner = 0;
    std::array<uint16_t, 32> reg{};
    int reset_left = 0, link_down_left = 0, zero_left = 0;
    std::vector<std::pair<int, uint16_t>> writes;

    uint16_t read(unsigned char phy, unsigned char r) {
        if (!answers) return 255;
        if (phy != addr) return 0xFFFF;  // nobody on that address
        switch (r) {
        case 0:
            if (reset_left > 0 && --reset_left == 0) reg[0] &= 0x7FFF;
            return reg[0];
        case 1: {
            if (zero_left > 0) { --zero_left; return 0; }
            bool up = link && link_down_left == 0;
            if (link_down_left > 0) --link_down_left;
            return static_cast<uint16_t>(abilities | (up ? 4 : 0));
        }
        case 5:
            return partner;
        default:
            return reg[r & 31];
        }
    }
    int write(unsigned char phy, unsigned char r, uint16_t v) {
        if (!answers) return -1;
        if (phy != addr) return 0;
        writes.emplace_back(r, v);
        reg[r & 31] = v;
        if (r == 0 && (v & 0x8000)) {
            reset_left = reset_reads < 0 ? 1 << 30 : reset_reads;
            link_down_left = link_back_after;
            if (reset_reads == 0) reg[0] &= 0x7FFF;
        }
        if (r == 0 && (v & 0x0200)) zero_left = status_zero_reads;
        return 0;
    }
};

PhyModel *g_phy;
unsigned g_slept_ms;
void count_sleep(unsigned ms) { g_slept_ms += ms; }

class Phy : public ::testing::Test {
protected:
    void SetUp() override {
        g_phy = &phy;
        g_slept_ms = 0;
        phy_set_sleep(count_sleep);
    }
    void TearDown() override {
        phy_set_sleep(nullptr);
        g_phy = nullptr;
    }
    PhyModel phy;
};

TEST_F(Phy, RegisterAccessPicksThePhyAddress) {
    phy.reg[4] = 0x01E1;
    EXPECT_EQ(getphyregister(0, 4), 0x01E1);
    EXPECT_EQ(getphyregister(1, 4), 0xFFFF);  // selector 1 is PHY address 1
    phy.addr = 1;
    EXPECT_EQ(getphyregister(2, 4), 0x01E1);
    EXPECT_EQ(setphyregister(2, 4, 0x10061), 0);
    EXPECT_EQ(phy.reg[4], 0x0061);  // the low 16 bits
}

TEST_F(Phy, LinkAndPowerDownBits) {
    EXPECT_EQ(getlinkstatus(0), 1);
    phy.link = false;
    EXPECT_EQ(getlinkstatus(0), 0);
    EXPECT_EQ(getlinkpowerdown(0), 1);
    EXPECT_EQ(downlinkphy(0), 0);
    EXPECT_EQ(phy.reg[0] & 0x0800, 0x0800);
    EXPECT_EQ(getlinkpowerdown(0), 0);
    EXPECT_EQ(uplinkphy(0), 0);
    EXPECT_EQ(phy.reg[0] & 0x0800, 0);
    phy.reg[0] = 0x2100;
    phy.link = true;
    int fd = -1, s100 = -1, up = -1;
    EXPECT_EQ(getphylink(0, &fd, &s100, &up), 1);
    EXPECT_EQ(fd, 1);
    EXPECT_EQ(s100, 1);
    EXPECT_EQ(up, 1);
    EXPECT_EQ(getphylink(0, nullptr, nullptr, nullptr), 1);
}

TEST_F(Phy, SilentPhyIsReportedNotTakenForALink) {
    phy.answers = false;  // every read answers 255: bit 2 would say "link up"
    EXPECT_EQ(getlinkstatus(0), PHY_ERR_NO_PHY);
    EXPECT_EQ(getlinkpowerdown(0), PHY_ERR_NO_PHY);
    int fd = 7, s100 = 7, up = 7;
    EXPECT_EQ(getphylink(0, &fd, &s100, &up), PHY_ERR_NO_PHY);
    EXPECT_EQ(up, 7);
    EXPECT_EQ(setphylink(0, 1, 1), PHY_ERR_NO_PHY);
    int full = 1, fast = 1;
    EXPECT_EQ(miiautonego(0, &full, &fast), PHY_ERR_NO_PHY);
    EXPECT_EQ(downlinkphy(0), PHY_ERR_NO_PHY);
    EXPECT_EQ(getphyregister(0, 1), 255);  // the raw register call passes it on
    EXPECT_EQ(g_slept_ms, 0u);
}

TEST_F(Phy, ForcedLinkResetsWritesAndWaitsForTheLink) {
    phy.reg[0] = 0x3100;
    EXPECT_EQ(setphylink(0, 1, 0), 1);
    ASSERT_GE(phy.writes.size(), 2u);
    EXPECT_EQ(phy.writes[0].second & 0x8000, 0x8000);
    uint16_t last = phy.writes.back().second;
    EXPECT_EQ(last & 0x1000, 0);       // auto-negotiation off
    EXPECT_EQ(last & 0x0100, 0x0100);  // full duplex
    EXPECT_EQ(last & 0x2000, 0);       // 10 Mbit/s
    EXPECT_GT(g_slept_ms, 0u);

    phy.link = false;
    EXPECT_EQ(setphylink(0, 1, 1), 0);  // link down: nothing done
}

TEST_F(Phy, WaitsAreBounded) {
    phy.reset_reads = -1;  // the reset bit never clears
    EXPECT_EQ(setphylink(0, 1, 1), PHY_ERR_TIMEOUT);
    EXPECT_LE(g_slept_ms, 10u * PHY_RESET_POLLS);
    PhyModel lost;
    lost.reset_reads = 1;
    lost.link_back_after = 1 << 30;  // the link never returns
    g_phy = &lost;
    g_slept_ms = 0;
    EXPECT_EQ(setphylink(0, 1, 1), PHY_ERR_TIMEOUT);
    EXPECT_LE(g_slept_ms, 10u * (PHY_RESET_POLLS + PHY_LINK_POLLS));
}

TEST_F(Phy, AutoNegotiationOutcomes) {
    struct Case {
        uint16_t abilities, partner;
        int full, fast;
        int rc, want_full, want_fast;
        uint16_t advert;
    } cases[] = {
        // both ends 100 full
        {0x7808, 0x4181, 1, 1, 0, 1, 1, 0x01E1},
        // partner 100 half only
        {0x7808, 0x4081, 1, 1, 0, 0, 1, 0x01E1},
        // 100 not asked: 10 Mbit/s, and full duplex needs fast asked on entry
        {0x7808, 0x41C1, 1, 0, 0, 0, 0, 0x0061},
        // partner without acknowledge: 10 half
        {0x7808, 0x0181, 1, 1, 0, 0, 0, 0x01E1},
        // remote fault
        {0x7808, 0x6181, 1, 1, -3, 1, 1, 0x01E1},
        // cannot negotiate
        {0x7800, 0x4181, 1, 1, -2, 1, 1, 0},
        // 10 Mbit/s only PHY
        {0x1808, 0x4041, 1, 1, 0, 1, 0, 0x0061},
    };
    for (const auto &c : cases) {
        PhyModel m;
        m.abilities = c.abilities;
        m.partner = c.partner;
        m.status_zero_reads = 3;
        g_phy = &m;
        g_slept_ms = 0;
        int full = c.full, fast = c.fast;
        EXPECT_EQ(miiautonego(0, &full, &fast), c.rc) << std::hex << c.abilities << " " << c.partner;
        if (c.rc == 0) {
            EXPECT_EQ(full, c.want_full) << std::hex << c.partner;
            EXPECT_EQ(fast, c.want_fast) << std::hex << c.partner;
            EXPECT_EQ(m.reg[4], c.advert);
            EXPECT_EQ((m.reg[0] >> 13) & 1, c.want_fast);
            EXPECT_EQ((m.reg[0] >> 8) & 1, c.want_full);
            EXPECT_GE(g_slept_ms, 2000u + 30u);
        }
    }
    g_phy = &phy;
    phy.link = false;
    phy.reg[0] = 0x4C80;
    int full = 1, fast = 1;
    EXPECT_EQ(miiautonego(0, &full, &fast), 0);
    EXPECT_EQ(phy.reg[0], 0x1000);  // negotiation on, bits 7, 10, 11, 14 off
}

}  // namespace

unsigned short vapi_readRegMDII(unsigned char phy, unsigned char reg) { return g_phy ? g_phy->read(phy, reg) : 255; }
int vapi_writeRegMDII(unsigned char phy, unsigned char reg, unsigned short value) {
    return g_phy ? g_phy->write(phy, reg, value) : -1;
}
