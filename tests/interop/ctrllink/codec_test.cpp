// The link's codec against the simulator's, over the control channel only:
// datagrams the simulator seals pass the board's validity test and fail it
// with one bit flipped; datagrams the board seals pass the simulator's
// check and fail it with one bit flipped.  Every keying rule, both codes,
// two key sets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ctrllink/pt_pkt.h"
#include "tests/support/ctrlsim_proc.h"

namespace {

using tg_test::CtrlSim;
using tg_test::Json;

// Each direction runs 10000 / 1000 = 10 requests per key set. The integer division drops a
// remainder, so keep kDatagrams a multiple of kBatch.
constexpr int kDatagrams = 10000;
constexpr int kBatch = 1000;

class CodecAgreement : public ::testing::TestWithParam<const char *> {
   protected:
    // These globals are shared by the whole process and SealOne overwrites them with random
    // addresses. Clearing them before and after each test keeps one test's addresses out of the
    // next.
    void SetUp() override {
        g_blPtSTUNEnabled = 0;
        g_ulPtLocalIPAddr = 0;
        g_ulPtMappedSigIPAddr = 0;
        g_ulPtSTUNMsgTLVDstIPAddr = 0;
    }
    void TearDown() override { SetUp(); }

    // The board takes the key file the simulator was given.
    void LoadSameKey() {
        ASSERT_EQ(ptPktCmnLoadLinkKey(nullptr), 0);
        // With the default key in use, agreement would say nothing about the key set under test.
        ASSERT_EQ(ptPktCmnLinkKeyIsDefault(), 0);
    }
};

PtRxBuffer Slot(const std::vector<uint8_t> &d, const std::string &src) {
    PtRxBuffer slot{};
    slot.siSocket = 3;
    slot.strSrcAddr.sin_family = AF_INET;
    inet_pton(AF_INET, src.c_str(), &slot.strSrcAddr.sin_addr);
    slot.iSrcAddrLen = sizeof slot.strSrcAddr;
    // The copy has no bound of its own: d must fit aucPkt, which the caller asserts against
    // PT_PKT_MAX_LEN first.
    memcpy(slot.aucPkt, d.data(), d.size());
    slot.iPktLen = static_cast<int32_t>(d.size());
    return slot;
}

void FlipOneBit(uint8_t *d, size_t len, std::mt19937 &rng) {
    // The bit is drawn from the whole datagram, header included, so damage anywhere must be
    // noticed. Bit 21, for example, is mask 0x20 in byte 2. A len of 0 would divide by zero.
    size_t bit = rng() % (len * 8);
    d[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
}

TEST_P(CodecAgreement, SimulatorsDatagramsPassTheBoardsTest) {
    CtrlSim sim({.key = GetParam()});
    ASSERT_EQ(sim.why(), "");
    LoadSameKey();
    // The fixed seed makes the flipped bits the same from run to run.
    std::mt19937 rng(5103);
    std::map<std::string, int> rules;
    std::map<bool, int> codes;
    for (int batch = 0; batch < kDatagrams / kBatch; ++batch) {
        Json a = sim.Request({{"op", "forge"}, {"count", kBatch}, {"seed", batch}});
        ASSERT_TRUE(a.value("ok", false)) << a.dump();
        for (const Json &f : a["datagrams"]) {
            std::vector<uint8_t> d = tg_test::Unhex(f["hex"]);
            // The length is checked before d[3] is read and before Slot copies the bytes.
            ASSERT_GE(d.size(), PT_PKT_HDR_LEN);
            ASSERT_LE(d.size(), PT_PKT_MAX_LEN);
            const std::string rule = f["rule"];
            ++rules[rule];
            ++codes[(d[3] & PT_PKT_FLAG_SHORT_MAC) != 0];
            PtRxBuffer slot = Slot(d, f["src"]);
            ASSERT_EQ(ptPktRxCheckPktValidity(&slot), 1) << rule << " " << f["hex"];
            FlipOneBit(slot.aucPkt, d.size(), rng);
            ASSERT_EQ(ptPktRxCheckPktValidity(&slot), 0) << rule << ", one bit flipped: " << tg_test::Hex(slot.aucPkt, d.size());
        }
    }
    // This guards against a pass in which some rule hardly occurred: each needs at least 10000 / 7
    // = 1428 datagrams, and each code length 3333. A rule that never came counts as 0 and fails.
    for (const char *rule : {"own", "mapped", "element1", "short_ctl", "class3", "class4"})
        EXPECT_GE(rules[rule], kDatagrams / 7) << rule;
    EXPECT_GE(codes[true], kDatagrams / 3);
    EXPECT_GE(codes[false], kDatagrams / 3);
}

// A datagram the board seals, under one of the rules that choose the
// address its code is keyed with, and the source a receiver sees.
struct Sealed {
    std::vector<uint8_t> d;
    std::string src;
};

// The result is in host order with a first octet of 1 to 223, which leaves out 0 and the multicast
// and reserved ranges.
uint32_t RandomIp(std::mt19937 &rng) { return (1u + rng() % 223u) << 24 | (rng() & 0xFFFFFFu); }

std::string Dotted(uint32_t host) {
    struct in_addr a{htonl(host)};
    // inet_ntoa returns a static buffer, so the text is copied into the string before another call
    // can overwrite it.
    return inet_ntoa(a);
}

// Builds a random datagram for rule 0 to 6 and has the board's code seal it. It sets the link's
// address globals on the way, and returns the source address the simulator is to be told.
Sealed SealOne(int rule, std::mt19937 &rng) {
    alignas(PtPktSndInfo) uint8_t buf[sizeof(PtPktSndInfo) + PT_PKT_MAX_LEN];
    auto *info = reinterpret_cast<PtPktSndInfo *>(buf);
    size_t plen = rng() % (PT_PKT_MAX_PAYLOAD + 1);
    uint8_t *d = info->aucPkt;
    for (size_t i = 0; i < PT_PKT_MAX_LEN; ++i) d[i] = static_cast<uint8_t>(rng());
    uint8_t flags = static_cast<uint8_t>(rng() & (PT_PKT_FLAG_ACK_REQ | PT_PKT_FLAG_MC | PT_PKT_FLAG_SHORT_MAC));
    static const uint8_t kOwn[] = {0x22, 0x23, 0x24, 0x53, 0x54};
    uint8_t type = kOwn[rng() % 5];
    unsigned sndFlags = 0;
    // The addresses are drawn separately, so keying with the wrong one shows up as a refusal.
    // Rules 3 to 6 keep this random source, since their key must not depend on it.
    uint32_t src = RandomIp(rng);
    g_ulPtLocalIPAddr = RandomIp(rng);
    g_blPtSTUNEnabled = rule != 0;
    g_ulPtMappedSigIPAddr = RandomIp(rng);
    g_ulPtSTUNMsgTLVDstIPAddr = RandomIp(rng);
    switch (rule) {
    case 0:  // its own address, NAT discovery off
        src = g_ulPtLocalIPAddr;
        break;
    case 1:  // the mapped address while NAT discovery is on
        src = g_ulPtMappedSigIPAddr;
        break;
    case 2:  // an answer keyed with the acknowledged request's destination element
        type = 0x12;
        flags = PT_PKT_FLAG_ACK | (flags & PT_PKT_FLAG_MC);
        sndFlags = PT_PKT_SNDOPT_STUN_DST;
        src = g_ulPtSTUNMsgTLVDstIPAddr;
        break;
    case 3: {  // a NAT-discovery message: its source element names the board
        type = rng() % 2 ? 0x53 : 0x54;
        flags |= PT_PKT_FLAG_SUBCTL;
        // A short random payload is raised to hold the two leading bytes and the address element;
        // a longer one keeps its random tail.
        plen = std::max<size_t>(plen, 2 + PT_STUN_ADDR_TLV_LEN);
        const uint32_t own = htonl(g_ulPtLocalIPAddr);
        uint8_t el[PT_STUN_ADDR_TLV_LEN] = {PT_STUN_TLV_SRC_ADDR, 8, 0, 1, 0x15, 0xD4};
        memcpy(el + 6, &own, 4);
        d[PT_PKT_HDR_LEN] = PT_SUBCTL_STUN;
        d[PT_PKT_HDR_LEN + 1] = 1;
        memcpy(d + PT_PKT_HDR_LEN + 2, el, sizeof el);
        break;
    }
    case 4:  // short-code answers: the pseudo address
        type = 0x12;
        flags = (rng() % 2 ? PT_PKT_FLAG_ACK : PT_PKT_FLAG_NAK) | PT_PKT_FLAG_SHORT_MAC;
        break;
    default:  // class 3 and class 4: their pseudo addresses
        // Rule 5 gives types 0x31 to 0x34, rule 6 gives 0x41 to 0x44.
        type = static_cast<uint8_t>((rule == 5 ? 0x31 : 0x41) + rng() % 4);
        break;
    }
    // The header fields are final before the checksum and the code are set; changing one
    // afterwards would spoil the seal. The length is big-endian: 300 bytes of payload give 0x01,
    // 0x2C.
    d[2] = type;
    d[3] = flags;
    d[4] = static_cast<uint8_t>(plen >> 8);
    d[5] = static_cast<uint8_t>(plen);
    info->usPktLen = static_cast<uint16_t>(PT_PKT_HDR_LEN + plen);
    EXPECT_EQ(ptPktTxSetChecksum(info), 0);
    EXPECT_EQ(ptPktTxSetMAC(info, sndFlags), 0);
    return {std::vector<uint8_t>(d, d + PT_PKT_HDR_LEN + plen), Dotted(src)};
}

TEST_P(CodecAgreement, BoardsDatagramsPassTheSimulatorsCheck) {
    CtrlSim sim({.key = GetParam()});
    ASSERT_EQ(sim.why(), "");
    LoadSameKey();
    std::mt19937 rng(5104);
    for (int batch = 0; batch < kDatagrams / kBatch; ++batch) {
        Json whole = Json::array(), flipped = Json::array();
        for (int i = 0; i < kBatch; ++i) {
            // The rules take turns within a batch: of 1000 datagrams, rules 0 to 5 get 143 each
            // and rule 6 gets 142.
            Sealed s = SealOne(i % 7, rng);
            whole.push_back({{"hex", tg_test::Hex(s.d.data(), s.d.size())}, {"src", s.src}});
            // The flip changes s.d in place, so the intact copy must already be in whole.
            FlipOneBit(s.d.data(), s.d.size(), rng);
            flipped.push_back({{"hex", tg_test::Hex(s.d.data(), s.d.size())}, {"src", s.src}});
        }
        Json a = sim.Request({{"op", "check"}, {"datagrams", whole}});
        Json b = sim.Request({{"op", "check"}, {"datagrams", flipped}});
        // Here "ok" only says that the requests were carried out; the verdicts are in "results",
        // in the order sent.
        ASSERT_TRUE(a.value("ok", false) && b.value("ok", false)) << a.dump() << b.dump();
        for (int i = 0; i < kBatch; ++i) {
            // A null result means the simulator accepted the datagram; anything else is its
            // objection, printed on failure.
            ASSERT_TRUE(a["results"][i].is_null()) << "rule " << i % 7 << ": " << a["results"][i] << " "
                                                   << whole[i]["hex"];
            ASSERT_FALSE(b["results"][i].is_null()) << "rule " << i % 7 << ", one bit flipped: " << flipped[i]["hex"];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeySets, CodecAgreement, ::testing::Values(tg_test::kCtrlSimKeyA, tg_test::kCtrlSimKeyB),
                         [](const ::testing::TestParamInfo<const char *> &i) { return i.index ? "B" : "A"; });

}  // namespace
