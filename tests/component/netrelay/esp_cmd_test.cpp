// The ESP association commands 101, 103 and 105 through the boundary, and
// the listing /proc/driver/relay_crypt.
#include <functional>

#include "tests/component/netrelay/esp_fixture.h"

namespace relay_test {
namespace {

using tg_test::hex;
using tg_test::pattern;

// Keys of the lengths the accepted cases use: 8 bytes for DES, 16 or 24 for 3DES, 16 or 32 for
// AES. The second argument differs for each, so one key cannot pass for the beginning of another.
const Bytes kKey8 = pattern(8, 0x11), kKey16 = pattern(16, 0x21), kKey24 = pattern(24, 0x31),
            kKey32 = pattern(32, 0x41);
// Receive has no flag of its own: a record without ESP_FLAG_TX is a receive one, which is why kRx
// carries only the encapsulation bit.
constexpr uint32_t kRx = ESP_FLAG_UDPENCAP, kTx = ESP_FLAG_TX | ESP_FLAG_UDPENCAP;

// The helpers are protected in RelayEsp. The using declarations make them public because the
// lambdas in the refusal table call them on a RelayEspCmd reference from inside a class derived
// from it, where C++ refuses protected access through the base type.
class RelayEspCmd : public RelayEsp {
public:
    using RelayEsp::cmd;
    using RelayEsp::add_sa;
    using RelayEsp::add_sa_remote;
    using RelayEsp::del_sa;

protected:
    // An association in each direction: receive on the own address, 8002,
    // transmit to the far end, 40000.
    void standard() {
        // The two SPIs differ so that a check can tell which association survived. A failed ASSERT
        // leaves only this helper, and the calling test carries on.
        ASSERT_EQ(0, add_sa(kRx, kOwnIp, 8002, 0x100, kAlgDes, kKey8));
        ASSERT_EQ(0, add_sa(kTx, kFarIp, 40000, 0x200, kAlg3Des, kKey24));
    }
};

// Every case runs against the two associations of standard(), and afterwards each list must still
// hold exactly its original one. A call with algorithm 0 and an empty key is a delete sent through
// the add command. The algorithm is what marks it: 3DES without a key is still an add and answers
// -525.
TEST_F(RelayEspCmd, EachRefusalAnswersItsCodeAndChangesNothing) {
    struct Case {
        const char *name;
        // The fixture comes in as a parameter, so the lambdas capture nothing and the table can be
        // built before any device state exists for the case.
        std::function<int(RelayEspCmd &)> run;
        int rc;
    } cases[] = {
        {"ip 0", [](RelayEspCmd &t) { return t.add_sa(kRx, 0, 8004, 1, kAlgDes, kKey8); }, -520},
        {"port 0", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 0, 1, kAlgDes, kKey8); }, -520},
        {"port 0 by 105", [](RelayEspCmd &t) { return t.add_sa_remote(kRx, kOwnIp, 9, kOwnIp, 0, 1, kAlgDes, kKey8); }, -520},
        {"ip 0 of a delete", [](RelayEspCmd &t) { return t.add_sa(kRx, 0, 8002, 0x100, 0, {}); }, -520},
        {"SPI 0", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 0, kAlgDes, kKey8); }, -521},
        {"ECB", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, CRYPTO_ALG_DES, kKey8); }, -522},
        {"an AES variant", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, CRYPTO_ALG_AES | CRYPTO_ALG_AES_VAR, kKey16); }, -522},
        {"counter mode beside CBC", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlgAes | CRYPTO_ALG_CTR, kKey16); }, -522},
        {"bit 0x1", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlgDes | 1, kKey8); }, -522},
        {"key of 33", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlgAes, pattern(33, 1)); }, -523},
        {"authentication key of 33",
         [](RelayEspCmd &t) {
             // add_sa has no parameter for an authentication key, so the record is built and its
             // length changed by hand. Everything else in it is valid, which leaves -524 as the
             // only reason to refuse.
             ioc_esp_sa r = esp_record(kRx, kOwnIp, 8004, 1, kAlgDes, kKey8);
             r.sa.auth_key_len = 33;
             return t.cmd(IOCTL_ADD_SA, &r);
         },
         -524},
        {"DES with 16 bytes", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlgDes, kKey16); }, -525},
        {"3DES with 8 bytes", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlg3Des, kKey8); }, -525},
        {"3DES without a key", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlg3Des, {}); }, -525},
        {"AES with 20 bytes", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlgAes, pattern(20, 1)); }, -525},
        {"3DES with a 16-byte IV", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlg3Des, kKey24, 16); }, -525},
        {"AES with an 8-byte IV", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlgAes, kKey16, 8); }, -525},
        {"IV length -8", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 1, kAlgDes, kKey8, -8); }, -525},
        {"delete with another SPI", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8002, 0x101, 0, {}); }, -526},
        {"delete of an address without association", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8004, 0x100, 0, {}); }, -527},
        {"delete in the other direction", [](RelayEspCmd &t) { return t.add_sa(kTx, kOwnIp, 8002, 0x100, 0, {}); }, -527},
        {"an address twice", [](RelayEspCmd &t) { return t.add_sa(kRx, kOwnIp, 8002, 0x100, kAlgDes, kKey8); }, -528},
        {"an address twice with another SPI", [](RelayEspCmd &t) { return t.add_sa(kTx, kFarIp, 40000, 0x999, kAlgAes, kKey32); }, -528},
        {"a delete by an SPI nobody has", [](RelayEspCmd &t) { return t.del_sa(0, 0x200); }, -550},
        {"a transmit delete by a receive SPI", [](RelayEspCmd &t) { return t.del_sa(ESP_FLAG_TX, 0x100); }, -550},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each case keeps the results independent of the table's order. Without
        // the reopen, the second standard() would meet its own addresses and answer -528.
        reopen();
        standard();
        EXPECT_EQ(c.rc, c.run(*this));
        EXPECT_EQ(1u, count(ESP_HEAD_RX));
        EXPECT_EQ(1u, count(ESP_HEAD_TX));
        // The count alone would miss a replaced record. If the add with SPI 0x999 on the far
        // address overwrote the old one, the count would stay 1 but this SPI would no longer be
        // 0x200.
        EXPECT_EQ(0x100u, esp_head_index(ESP_HEAD_RX, 0)->spi);
        EXPECT_EQ(0x200u, esp_head_index(ESP_HEAD_TX, 0)->spi);
    }
}

// Three adds cover the variants: transmit with NAT and an authentication key, receive with
// encapsulation, and receive with flags 0. The stored records are then read directly from the
// lists.
TEST_F(RelayEspCmd, AnAddKeepsWhatTheAssociationNeeds) {
    ioc_esp_sa r = esp_record(kTx | ESP_FLAG_NAT, kFarIp, 40000, 0xabcdef01, kAlg3Des, kKey24);
    memcpy(r.sa.auth_key, pattern(20, 9).data(), 20);
    r.sa.auth_key_len = 20;
    ASSERT_EQ(0, cmd(IOCTL_ADD_SA, &r));
    ASSERT_EQ(0, add_sa(kRx, kOwnIp, 8002, 0x100, kAlgAes, kKey32));
    ASSERT_EQ(0, add_sa(0, kOwnIp, 8004, 0x101, kAlgDes, kKey8));

    struct esp_sa *tx = tx_sa(kFarIp, 40000);
    ASSERT_NE(nullptr, tx);
    // The direction is not part of the mode; it shows only in which list holds the record.
    EXPECT_EQ(uint32_t(ESP_MODE_UDPENCAP | ESP_MODE_NAT), tx->mode);
    EXPECT_EQ(0u, tx->local.ip) << "a transmit association of 101 takes any source";
    EXPECT_EQ(0, tx->local.port);
    // A transmit association starts at sequence number 1, while a receive one starts at 0, as
    // checked below.
    EXPECT_EQ(1u, tx->seq);
    EXPECT_EQ(0xabcdef01u, tx->spi);
    EXPECT_EQ(0x8u | 0x20 | 0x80, tx->cmode) << "CBC, 3DES, three keys";
    EXPECT_EQ(kKey24, Bytes(tx->key, tx->key + tx->key_len));
    EXPECT_EQ(pattern(20, 9), Bytes(tx->auth_key, tx->auth_key + tx->auth_key_len));
    EXPECT_EQ(8, tx->iv_len);
    EXPECT_EQ(64u, tx->window.size);
    // The 64 positions of the window take two words of 32 bits.
    EXPECT_EQ(2u, tx->window.words);
    // the first IV still comes from where the record lives (it never reaches the wire)
    const uint32_t at = uint32_t(uintptr_t(tx));
    // The expected IV is the low 32 bits of the record's address, high byte first, followed by
    // their complement. An address ending in 0x12345678 gives 12 34 56 78 ed cb a9 87.
    const Bytes first = {uint8_t(at >> 24), uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at),
                         uint8_t(~at >> 24), uint8_t(~at >> 16), uint8_t(~at >> 8), uint8_t(~at)};
    EXPECT_EQ(first, Bytes(tx->iv, tx->iv + 8));

    struct esp_sa *rx = rx_sa(kOwnIp, 8002);
    ASSERT_NE(nullptr, rx);
    EXPECT_EQ(uint32_t(ESP_MODE_UDPENCAP), rx->mode);
    EXPECT_EQ(kOwnIp, rx->local.ip) << "a receive association is local to its target";
    EXPECT_EQ(8002, rx->local.port);
    EXPECT_EQ(0u, rx->seq);
    EXPECT_EQ(0x8u | 0x1000 | 0x8000, rx->cmode) << "CBC, AES-256";
    EXPECT_EQ(16, rx->iv_len);
    EXPECT_EQ(0u, rx_sa(kOwnIp, 8004)->mode) << "no UDP encapsulation";
    EXPECT_EQ(0x8u, rx_sa(kOwnIp, 8004)->cmode) << "CBC, DES";
}

// Covers the three ways an association goes: a delete through the add command, command 103 with an
// SPI or with 0 for a whole direction, and closing the device.
TEST_F(RelayEspCmd, DeletesTakeOneAssociationOrOneDirection) {
    // by add: the address and the SPI
    standard();
    ASSERT_EQ(0, add_sa(kRx, kOwnIp, 8004, 0x102, kAlgDes, kKey8));
    EXPECT_EQ(0, add_sa(kRx, kOwnIp, 8002, 0x100, 0, {}));
    EXPECT_EQ(nullptr, rx_sa(kOwnIp, 8002));
    // With 0x100 gone, the later association has moved up to index 0.
    EXPECT_EQ(0x102u, esp_head_index(ESP_HEAD_RX, 0)->spi);
    // 103 by SPI, then by SPI 0: one direction
    ASSERT_EQ(0, add_sa(kRx, kOwnIp, 8006, 0x103, kAlgDes, kKey8));
    // Takes 0x103 alone, and 0x102 stays. The same address is then added again, so that SPI 0 has
    // two associations to clear.
    EXPECT_EQ(0, del_sa(0, 0x103));
    EXPECT_EQ(1u, count(ESP_HEAD_RX));
    ASSERT_EQ(0, add_sa(kRx, kOwnIp, 8006, 0x103, kAlgDes, kKey8));
    EXPECT_EQ(0, del_sa(0, 0));
    EXPECT_EQ(0u, count(ESP_HEAD_RX));
    EXPECT_EQ(1u, count(ESP_HEAD_TX));
    EXPECT_EQ(0, del_sa(ESP_FLAG_TX, 0));
    EXPECT_EQ(0u, count(ESP_HEAD_TX));
    // freed ones make room for their address again; closing the device empties both
    standard();
    reopen();
    EXPECT_EQ(0u, count(ESP_HEAD_RX));
    EXPECT_EQ(0u, count(ESP_HEAD_TX));
    standard();
}

// The local address and port are part of an association's identity here, so two sources may share
// one target. A delete first finds the record by its addresses and then compares the SPI, hence
// -527 when no address matches and -526 when only the SPI is wrong.
TEST_F(RelayEspCmd, AnAssociationOf105IsFoundOnlyWithItsLocalAddress) {
    constexpr uint32_t kA = tg_test::ip4(192, 0, 2, 20), kB = tg_test::ip4(192, 0, 2, 21);
    ASSERT_EQ(0, add_sa_remote(kTx, kA, 5060, kFarIp, 40000, 0x300, kAlgDes, kKey8));
    EXPECT_EQ(0, add_sa_remote(kTx, kB, 5060, kFarIp, 40000, 0x301, kAlgDes, kKey8)) << "another source";
    EXPECT_EQ(-528, add_sa_remote(kTx, kA, 5060, kFarIp, 40000, 0x302, kAlgDes, kKey8));
    // No association here has local address 0, yet the add is refused: a lookup with source 0
    // matches the one of kA.
    EXPECT_EQ(-528, add_sa(kTx, kFarIp, 40000, 0x303, kAlgDes, kKey8)) << "101 looks with any source";
    EXPECT_EQ(-527, add_sa_remote(kTx, kA, 5061, kFarIp, 40000, 0x300, 0, {})) << "another local port";
    EXPECT_EQ(-526, add_sa_remote(kTx, kB, 5060, kFarIp, 40000, 0x300, 0, {})) << "the other source has 0x301";
    EXPECT_EQ(0, add_sa_remote(kTx, kA, 5060, kFarIp, 40000, 0x300, 0, {}));
    ASSERT_EQ(1u, count(ESP_HEAD_TX));
    EXPECT_EQ(kB, esp_head_index(ESP_HEAD_TX, 0)->local.ip);
    // the transmit path asks with the packet's source
    EXPECT_EQ(nullptr, esp_head_target(ESP_HEAD_TX, kFarIp, 40000, 0, kA, 5060));
    EXPECT_NE(nullptr, esp_head_target(ESP_HEAD_TX, kFarIp, 40000, 0, kB, 5060));
}

// The list functions on records of the test's own (taken out again
// before the device's release would free them).
TEST_F(RelayEspCmd, TheListsHoldEachRecordOnceAndMatchAsTheyAreAsked) {
    // Zeroed first, so that the fields not set below, such as b's local address, count as 0.
    struct esp_sa a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    a.target = b.target = {kOwnIp, 9000, {}};
    a.local = {kOwnIp, 9000, {}};
    a.spi = 5;
    b.spi = 6;  // local 0: any source
    EXPECT_EQ(&a, esp_head_add(ESP_HEAD_RX, &a));
    EXPECT_EQ(nullptr, esp_head_add(ESP_HEAD_RX, &a)) << "already there";
    // b has the same target as a and is still taken. The list refuses the same record twice;
    // refusing an address twice is the add command's business.
    EXPECT_EQ(&b, esp_head_add(ESP_HEAD_RX, &b));
    EXPECT_EQ(nullptr, esp_head_add(0x02, &b)) << "no such direction";
    EXPECT_EQ(&a, esp_head_index(ESP_HEAD_RX, 0));
    EXPECT_EQ(&b, esp_head_index(ESP_HEAD_RX, 1));
    EXPECT_EQ(nullptr, esp_head_index(ESP_HEAD_RX, 2));
    EXPECT_EQ(nullptr, esp_head_index(ESP_HEAD_RX, -1));
    EXPECT_EQ(&b, esp_head_spi(ESP_HEAD_RX, 6));
    EXPECT_EQ(nullptr, esp_head_spi(ESP_HEAD_TX, 6));
    // Zero is a wildcard on both sides: a search with SPI 0 or local address 0 skips that
    // comparison, and a record with local address 0 fits any source. So {5, kFarIp} finds nothing,
    // because a has the SPI but another local address, and b fits the address but has SPI 6.
    struct Find {
        uint32_t spi, local_ip;
        uint16_t local_port;
        struct esp_sa *found;
    } finds[] = {
        {0, 0, 0, &a},            // the first of the address
        {6, 0, 0, &b},
        {7, 0, 0, nullptr},
        {0, kOwnIp, 9000, &a},
        {0, kFarIp, 0, &b},       // a's local address differs, b takes any
        {0, kOwnIp, 1234, &b},
        {5, kFarIp, 0, nullptr},
    };
    for (const Find &f : finds)
        EXPECT_EQ(f.found, esp_head_target(ESP_HEAD_RX, kOwnIp, 9000, f.spi, f.local_ip, f.local_port))
            << f.spi << " " << f.local_ip << ":" << f.local_port;
    EXPECT_EQ(nullptr, esp_head_target(ESP_HEAD_RX, kOwnIp, 9001, 0, 0, 0));
    EXPECT_EQ(nullptr, esp_head_del(ESP_HEAD_TX, &b)) << "not in that list";
    EXPECT_EQ(&b, esp_head_del(ESP_HEAD_RX, &b));
    // The poison values are what the kernel's list_del leaves in the links of a removed entry. The
    // second delete below must answer null for such a record.
    EXPECT_EQ(LIST_POISON1, b.list.next);
    EXPECT_EQ(LIST_POISON2, b.list.prev);
    EXPECT_EQ(nullptr, esp_head_del(ESP_HEAD_RX, &b));
    EXPECT_EQ(&a, esp_head_del(ESP_HEAD_RX, &a));
    EXPECT_EQ(0u, count(ESP_HEAD_RX));
}

TEST_F(RelayEspCmd, AnAssociationThatCannotBeAllocatedAnswers515) {
    // Makes the next allocation fail; 0 switches the failure off again.
    kf_kmalloc_fail_nth(1);
    EXPECT_EQ(-515, add_sa(kRx, kOwnIp, 8002, 0x100, kAlgDes, kKey8));
    kf_kmalloc_fail_nth(0);
    EXPECT_EQ(0u, count(ESP_HEAD_RX));
    // The same request now succeeds, so the failed one left nothing behind that holds the address.
    EXPECT_EQ(0, add_sa(kRx, kOwnIp, 8002, 0x100, kAlgDes, kKey8));
}

// The expected text is compared whole, so spacing, line ends and the order of the fields are all
// fixed by it. Keys are given to all three associations and none may appear.
TEST_F(RelayEspCmd, TheListingShowsEveryAssociationWithoutKeys) {
    EXPECT_EQ(" [RX INFO(end)]\n\r [TX INFO(end)]\n\r", listing());
    ASSERT_EQ(0, add_sa(kRx, kOwnIp, 8002, 0x1234, kAlg3Des, kKey16));
    // NAT without encapsulation, which the listing shows as ESP with NA(P)T. Only the associations
    // with NAT get a remote line.
    ASSERT_EQ(0, add_sa(ESP_FLAG_NAT, kOwnIp, 8004, 0xabcdef01, kAlgAes, kKey16));
    ASSERT_EQ(0, add_sa(kTx | ESP_FLAG_NAT, kFarIp, 40000, 0x42, kAlgDes, kKey8));
    struct esp_sa *a = rx_sa(kOwnIp, 8002), *b = rx_sa(kOwnIp, 8004);
    // The largest value shows that the sequence is printed unsigned, as 4294967295.
    a->seq = 0xffffffffu;  // every counter a value of its own
    a->packets = 3;
    a->e_win = 4;
    a->e_rp = 5;
    a->e_udp = 6;
    a->e_spi = 7;
    a->e_hcr = 8;
    a->e_etc = 9;
    b->remote = {kFarIp, 41000, {}};
    b->remote2 = {0, 40000, {}};
    EXPECT_EQ(" [RX INFO(index=0)]\n\r"
              "00001234 TDES UDPENCAP  FIXED\n\r"
              "\tlocal: 192.0.2.10:8002\n\r"
              "\ttarget: 192.0.2.10:8002\n\r"
              "\t  sequence: 4294967295\n\r"
              "\t  pkd i=3\n\r"
              "\t  pkd e_win=4 e_rp=5\n\r"
              "\t  pkd e_udp=6 e_spi=7\n\r"
              "\t  pkd e_hcr=8 e_etc=9\n\r"
              "\t  pkd window=64\n\r"
              " [RX INFO(index=1)]\n\r"
              "abcdef01  AES     ESP NA(P)T\n\r"
              "\tlocal: 192.0.2.10:8004\n\r"
              "\ttarget: 192.0.2.10:8004\n\r"
              "\tremote: 198.51.100.7:41000/0.0.0.0:40000\n\r"
              "\t  sequence: 0\n\r"
              "\t  pkd i=0\n\r"
              "\t  pkd e_win=0 e_rp=0\n\r"
              "\t  pkd e_udp=0 e_spi=0\n\r"
              "\t  pkd e_hcr=0 e_etc=0\n\r"
              "\t  pkd window=64\n\r"
              " [RX INFO(end)]\n\r"
              " [TX INFO(index=0)]\n\r"
              "00000042 NONE UDPENCAP NA(P)T\n\r"
              "\tlocal: 0.0.0.0:0\n\r"
              "\ttarget: 198.51.100.7:40000\n\r"
              "\tremote: 0.0.0.0:0/0.0.0.0:0\n\r"
              "\t  sequence: 1\n\r"
              "\t  pkd i=0\n\r"
              "\t  pkd e_win=0 e_rp=0\n\r"
              "\t  pkd e_udp=0 e_spi=0\n\r"
              "\t  pkd e_hcr=0 e_etc=0\n\r"
              "\t  pkd window=64\n\r"
              " [TX INFO(end)]\n\r",
              listing());
}

}  // namespace
}  // namespace relay_test
