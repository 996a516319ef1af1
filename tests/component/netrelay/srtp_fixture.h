#ifndef TESTS_COMPONENT_NETRELAY_SRTP_FIXTURE_H
#define TESTS_COMPONENT_NETRELAY_SRTP_FIXTURE_H
// SRTP sessions on the relay programmed as trunkgw programs it, and as
// the gateway asks for them: key word 0x5038200B (add, AES counter mode,
// HMAC-SHA1, a 16-byte key, a 14-byte salt, a 10-byte tag), options
// 0x0DC0, window 128; receive sessions on the own address and RTP port,
// transmit ones on the far end's.
#include "tests/component/netrelay/path_fixture.h"
#include "tests/support/bytes.h"

#include "netrelay/srtp.h"
#undef min
#undef max
#undef current

namespace relay_test {

constexpr uint32_t kGatewayKeyWord = 0x5038200B;
constexpr uint16_t kGatewayOptions = 0x0DC0;
constexpr uint16_t kGatewayWindow = 128;

// A key word of its fields.
constexpr uint32_t key_word(bool add, uint32_t cipher, uint32_t auth, uint32_t mki_len, uint32_t key_len,
                            uint32_t salt_len, uint32_t tag_len) {
    return (add ? 1u : 0u) | cipher << 1 | auth << 3 | mki_len << 5 | key_len << 9 | salt_len << 18 | tag_len << 27;
}

// What an add names, beside its flags and address.
struct SrtpKeys {
    uint32_t word = kGatewayKeyWord;
    uint16_t options = kGatewayOptions;
    Bytes key = tg_test::pattern(16, 0x40), salt = tg_test::pattern(14, 0x90);
    Bytes mki;
    uint64_t life = 0;
    uint32_t ssrc = 0, roc = 0;
    uint16_t seq = 0, roc_period = 0, window = kGatewayWindow;
};
ioc_srtp srtp_record(uint32_t flags, uint32_t ip, uint16_t port, const SrtpKeys &k);
ioc_srtp_key srtp_key_record(uint32_t flags, uint32_t ip, uint16_t port, const SrtpKeys &k);

class RelaySrtp : public RelayPath {
protected:
    void TearDown() override;

    int add(uint32_t flags, uint32_t ip, uint16_t port, const SrtpKeys &k = SrtpKeys()) {
        ioc_srtp r = srtp_record(flags, ip, port, k);
        return cmd(IOCTL_SET_SRTP, &r);
    }
    int add_local(uint32_t flags, uint32_t local_ip, uint16_t local_port, uint32_t ip, uint16_t port,
                  const SrtpKeys &k = SrtpKeys());
    int next_key(uint32_t flags, uint32_t ip, uint16_t port, const SrtpKeys &k) {
        ioc_srtp_key r = srtp_key_record(flags, ip, port, k);
        return cmd(IOCTL_SET_SRTP_KEY, &r);
    }
    int clear(uint32_t flags, uint32_t ip, uint16_t port, uint32_t ssrc = 0) {
        ioc_srtp_clear c = {flags, ip, port, {0, 0}, ssrc};
        return cmd(IOCTL_CLEAR_SRTP, &c);
    }
    static struct srtp_session *rx_session(uint32_t ip, uint16_t port, uint32_t ssrc = 0) {
        return srtp_head_target(SRTP_HEAD_RX, ip, port, ssrc, 0, 0);
    }
    static struct srtp_session *tx_session(uint32_t ip, uint16_t port, uint32_t ssrc = 0) {
        return srtp_head_target(SRTP_HEAD_TX, ip, port, ssrc, 0, 0);
    }
    static size_t count(int direction);
    // /proc/driver/relay_srtp as the console reads it
    static std::string listing();
};

}  // namespace relay_test
#endif
