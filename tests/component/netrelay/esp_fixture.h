#ifndef TESTS_COMPONENT_NETRELAY_ESP_FIXTURE_H
#define TESTS_COMPONENT_NETRELAY_ESP_FIXTURE_H
// ESP associations on the relay programmed as trunkgw programs it: the
// gateway's requests (an association on the RTP port q and one on the
// RTCP port q + 1; 3DES with 24-byte keys for cipher type 2, DES with 8
// bytes otherwise; UDP encapsulation), receive associations on the own
// address and RTP port, transmit ones on the far end's.
#include "tests/component/netrelay/path_fixture.h"
#include "tests/support/bytes.h"

#include "netrelay/esp.h"
#undef min
#undef max
#undef current

namespace relay_test {

constexpr uint32_t kAlgDes = CRYPTO_ALG_DES | CRYPTO_ALG_CBC;
constexpr uint32_t kAlg3Des = CRYPTO_ALG_3DES | CRYPTO_ALG_CBC;
constexpr uint32_t kAlgAes = CRYPTO_ALG_AES | CRYPTO_ALG_CBC;

// The record of IOCTL_ADD_SA, with an IV as long as the cipher's block
// unless another length is given.
constexpr int kBlockIv = INT32_MIN;
ioc_esp_sa esp_record(uint32_t flags, uint32_t ip, uint16_t port, uint32_t spi, uint32_t alg, const Bytes &key,
                      int iv_len = kBlockIv);

class RelayEsp : public RelayPath {
protected:
    void TearDown() override;

    int add_sa(uint32_t flags, uint32_t ip, uint16_t port, uint32_t spi, uint32_t alg, const Bytes &key,
               int iv_len = kBlockIv) {
        ioc_esp_sa r = esp_record(flags, ip, port, spi, alg, key, iv_len);
        return cmd(IOCTL_ADD_SA, &r);
    }
    int add_sa_remote(uint32_t flags, uint32_t local_ip, uint16_t local_port, uint32_t ip, uint16_t port, uint32_t spi,
                      uint32_t alg, const Bytes &key);
    int del_sa(uint32_t flags, uint32_t spi) {
        ioc_esp_del d = {flags, spi};
        return cmd(IOCTL_DEL_SA, &d);
    }
    // The gateway's request for one direction of (p, i): on q and q + 1,
    // as it makes them (flags add ESP_FLAG_NAT where asked).  0 or the
    // first refusal.
    int setup(bool tx, unsigned p, unsigned i, int type, uint32_t spi, const Bytes &key, uint32_t flags = 0,
              uint32_t remote = kFarIp, uint16_t remote_port = kFarPort);

    static struct esp_sa *rx_sa(uint32_t ip, uint16_t port) { return esp_head_target(ESP_HEAD_RX, ip, port, 0, 0, 0); }
    static struct esp_sa *tx_sa(uint32_t ip, uint16_t port) { return esp_head_target(ESP_HEAD_TX, ip, port, 0, 0, 0); }
    static size_t count(int direction);
    // /proc/driver/relay_crypt as the console reads it
    static std::string listing();
    // Cipher passes the engine made.
    int passes() const;
};

// The ciphertext of a UDP datagram of ESP: SPI, sequence number, IV and
// what follows, split.
struct EspPayload {
    uint32_t spi = 0, seq = 0;
    Bytes iv, ciphertext;
};
EspPayload esp_payload(const Bytes &udp_payload, size_t iv_len);

}  // namespace relay_test
#endif
