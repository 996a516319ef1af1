// Ethernet PHY control over the gateway core's MDIO access (clause 22).
//
// Every wait polls every 10 ms and is bounded.  The MDIO access answers
// 255 when the voice processor does not answer, and a PHY missing from the
// bus reads 0xFFFF; neither is a status or control word a PHY can hold
// (their reserved bits are set), so the link calls report PHY_ERR_NO_PHY
// instead of taking the set link bit for a link.
#include <unistd.h>

#include <atomic>

#include "main/gw_mdio.h"
#include "services/netif.h"

namespace {

constexpr int kCtrl = 0, kStatus = 1, kAdvert = 4, kPartner = 5;
constexpr unsigned kReset = 1u << 15, kSpeed100 = 1u << 13, kAnEnable = 1u << 12, kPowerDown = 1u << 11,
                   kAnRestart = 1u << 9, kFullDuplex = 1u << 8;
constexpr unsigned kS100Full = 1u << 14, kS100Half = 1u << 13, kS10Full = 1u << 12, kS10Half = 1u << 11,
                   kSAnAble = 1u << 3, kSLink = 1u << 2;
constexpr unsigned kPAck = 1u << 14, kPRemoteFault = 1u << 13, kP100Full = 1u << 8, kP100 = 1u << 7,
                   kP10Full = 1u << 6;

void default_sleep(unsigned ms) { usleep(ms * 1000u); }
std::atomic<phy_sleep_fn> g_sleep{default_sleep};

void sleep_ms(unsigned ms) { g_sleep.load()(ms); }

unsigned char phy_addr(int sel) { return sel == 0 ? 2 : 1; }
unsigned rd(int sel, int reg) { return vapi_readRegMDII(phy_addr(sel), static_cast<unsigned char>(reg)); }
void wr(int sel, int reg, unsigned v) {
    vapi_writeRegMDII(phy_addr(sel), static_cast<unsigned char>(reg), static_cast<unsigned short>(v));
}
bool no_answer(unsigned v) { return v == PHY_MDIO_TIMEOUT || v == PHY_NO_ANSWER; }

// Sets the reset bit and waits for the PHY to clear it.
int reset_phy(int sel) {
    unsigned c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    wr(sel, kCtrl, c | kReset);
    for (int i = 0; i < PHY_RESET_POLLS; ++i) {
        sleep_ms(10);
        c = rd(sel, kCtrl);
        if (no_answer(c)) return PHY_ERR_NO_PHY;
        if (!(c & kReset)) return 0;
    }
    return PHY_ERR_TIMEOUT;
}

// Control word with auto-negotiation on (isolate, power down, loopback and
// collision test off).
int enable_autoneg(int sel) {
    unsigned c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    wr(sel, kCtrl, (c | kAnEnable) & ~((1u << 7) | (1u << 10) | kPowerDown | (1u << 14)));
    return 0;
}

}  // namespace

extern "C" void phy_set_sleep(phy_sleep_fn fn) { g_sleep.store(fn ? fn : default_sleep); }

extern "C" int getphyregister(int sel, int reg) { return rd(sel, reg); }
extern "C" int setphyregister(int sel, int reg, int value) {
    return vapi_writeRegMDII(phy_addr(sel), static_cast<unsigned char>(reg), static_cast<unsigned short>(value));
}

extern "C" int getlinkstatus(int sel) {
    unsigned s = rd(sel, kStatus);
    if (no_answer(s)) return PHY_ERR_NO_PHY;
    return (s & kSLink) ? 1 : 0;
}

extern "C" int downlinkphy(int sel) {
    unsigned c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    wr(sel, kCtrl, c | kPowerDown);
    return 0;
}

extern "C" int uplinkphy(int sel) {
    unsigned c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    wr(sel, kCtrl, c & ~kPowerDown);
    return 0;
}

extern "C" int getlinkpowerdown(int sel) {
    unsigned c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    return (c & kPowerDown) ? 0 : 1;
}

extern "C" int getphylink(int sel, int *fullduplex, int *speed100, int *link) {
    unsigned c = rd(sel, kCtrl), s = rd(sel, kStatus);
    if (no_answer(c) || no_answer(s)) return PHY_ERR_NO_PHY;
    if (fullduplex) *fullduplex = (c & kFullDuplex) ? 1 : 0;
    if (speed100) *speed100 = (c & kSpeed100) ? 1 : 0;
    if (link) *link = (s & kSLink) ? 1 : 0;
    return 1;
}

extern "C" int setphylink(int sel, int full, int fast) {
    int rc = getlinkstatus(sel);
    if (rc <= 0) return rc;
    if ((rc = reset_phy(sel)) != 0) return rc;
    unsigned c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    c &= ~(kAnEnable | kFullDuplex | kSpeed100);
    if (full) c |= kFullDuplex;
    if (fast) c |= kSpeed100;
    wr(sel, kCtrl, c);
    for (int i = 0; i < PHY_LINK_POLLS; ++i) {
        sleep_ms(10);
        if ((rc = getlinkstatus(sel)) != 0) return rc;
    }
    return PHY_ERR_TIMEOUT;
}

extern "C" int miiautonego(int sel, int *full, int *fast) {
    bool want_full = full && *full, want_fast = fast && *fast;
    int rc = getlinkstatus(sel);
    if (rc < 0) return rc;
    if (rc == 0) return enable_autoneg(sel);
    if ((rc = reset_phy(sel)) != 0 || (rc = enable_autoneg(sel)) != 0) return rc;
    unsigned s = rd(sel, kStatus);
    if (no_answer(s)) return PHY_ERR_NO_PHY;
    if (!(s & kSAnAble)) return -2;
    unsigned adv = 1;  // IEEE 802.3 selector
    if ((s & kS100Half) && want_fast) {
        adv |= 0x80;
        if ((s & kS100Full) && want_full) adv |= 0x100;
    }
    if (s & kS10Half) {
        adv |= 0x20;
        if ((s & kS10Full) && want_full) adv |= 0x40;
    }
    wr(sel, kAdvert, adv);
    unsigned c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    wr(sel, kCtrl, c | kAnRestart);
    sleep_ms(2000);
    unsigned st = 0;
    for (int i = 0; i < PHY_STATUS_POLLS && st == 0; ++i) {
        st = rd(sel, kStatus);
        if (no_answer(st)) return PHY_ERR_NO_PHY;
        if (st == 0) sleep_ms(10);
    }
    if (st == 0) return PHY_ERR_TIMEOUT;
    unsigned p = rd(sel, kPartner);
    if (no_answer(p)) return PHY_ERR_NO_PHY;
    if (p & kPRemoteFault) return -3;
    bool use_fast = (s & kS100Half) && want_fast && (p & kPAck) && (p & kP100);
    bool use_full = (p & kPAck) && want_full && want_fast &&
                    (((s & kS100Full) && (p & kP100Full)) || ((s & kS10Full) && (p & kP10Full)));
    c = rd(sel, kCtrl);
    if (no_answer(c)) return PHY_ERR_NO_PHY;
    c = use_fast ? (c | kSpeed100) : (c & ~kSpeed100);
    c = use_full ? (c | kFullDuplex) : (c & ~kFullDuplex);
    wr(sel, kCtrl, c);
    if (fast) *fast = use_fast ? 1 : 0;
    if (full) *full = use_full ? 1 : 0;
    return 0;
}
