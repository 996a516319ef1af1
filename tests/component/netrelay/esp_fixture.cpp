/*
 * Builds the requests for ESP associations, sends them through the control device and reads the
 * results back. Both add commands get their cipher fields from esp_record, and setup makes its
 * pair of associations through add_sa. Results are read from the association lists, the proc
 * listing and the split payload of a datagram.
 */
#include "tests/component/netrelay/esp_fixture.h"

#include <algorithm>

#include "tests/support/board_files.h"

namespace relay_test {

ioc_esp_sa esp_record(uint32_t flags, uint32_t ip, uint16_t port, uint32_t spi, uint32_t alg, const Bytes &key,
                      int iv_len) {
    ioc_esp_sa r;
    memset(&r, 0, sizeof r);
    r.flags = flags;
    r.sa.ip = ip;
    r.sa.port = port;
    r.sa.spi = spi;
    r.sa.alg = alg;
    // An overlong key is clipped to the field while key_len keeps its full size, so a length of 33
    // reaches the command without overrunning the record.
    std::copy_n(key.begin(), std::min(key.size(), sizeof r.sa.key), r.sa.key);
    r.sa.key_len = int32_t(key.size());
    // kBlockIv is INT32_MIN, which leaves other negative lengths such as -8 to be passed on as
    // given.
    r.sa.iv_len = iv_len != kBlockIv ? iv_len : alg & CRYPTO_ALG_AES ? 16 : 8;
    return r;
}

void RelayEsp::TearDown() {
    // The base teardown must come first; associations still open would count as live.
    RelayPath::TearDown();
    EXPECT_EQ(0u, kf_kmalloc_live()) << "the module's exit freed every association";
}

int RelayEsp::add_sa_remote(uint32_t flags, uint32_t local_ip, uint16_t local_port, uint32_t ip, uint16_t port,
                            uint32_t spi, uint32_t alg, const Bytes &key) {
    ioc_esp_sa a = esp_record(flags, ip, port, spi, alg, key);
    ioc_esp_sa_remote r;
    memset(&r, 0, sizeof r);
    r.flags = flags;
    r.local_ip = local_ip;
    r.local_port = local_port;
    r.sa = a.sa;
    return cmd(IOCTL_ADD_SA_REMOTE, &r);
}

int RelayEsp::setup(bool tx, unsigned p, unsigned i, int type, uint32_t spi, const Bytes &key, uint32_t flags,
                    uint32_t remote, uint16_t remote_port) {
    uint32_t alg = type == 2 ? kAlg3Des : kAlgDes;
    Bytes k(key.begin(), key.begin() + std::min(key.size(), size_t(type == 2 ? 24 : 8)));
    uint32_t ip = tx ? remote : own_ip_;
    uint16_t q = tx ? remote_port : own_port(p, i, false);
    flags |= ESP_FLAG_UDPENCAP | (tx ? ESP_FLAG_TX : 0);
    for (uint16_t port : {q, uint16_t(q + 1)}) {
        int rc = add_sa(flags, ip, port, spi, alg, k);
        // A refusal on q + 1 leaves the association on q in place.
        if (rc) return rc;
    }
    return 0;
}

size_t RelayEsp::count(int direction) {
    size_t n = 0;
    while (esp_head_index(direction, int(n))) ++n;
    return n;
}

std::string RelayEsp::listing() { return tg_test::ReadBoardText("/proc/driver/relay_crypt"); }

int RelayEsp::passes() const { return int(crypto_.passes()); }

EspPayload esp_payload(const Bytes &p, size_t iv_len) {
    EspPayload e;
    // A payload too short for header and IV gives an empty result with SPI 0.
    if (p.size() < 8 + iv_len) return e;
    auto be32 = [&](size_t at) {
        return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
    };
    e.spi = be32(0);
    e.seq = be32(4);
    e.iv.assign(p.begin() + 8, p.begin() + 8 + long(iv_len));
    e.ciphertext.assign(p.begin() + 8 + long(iv_len), p.end());
    return e;
}

}  // namespace relay_test
