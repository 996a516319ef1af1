/*
 * Turns an SrtpKeys into zeroed ioctl records through one shared fill step, so an add, a next key
 * and an add with a local address describe a session identically. The rest looks at the relay's
 * side: sessions counted, the proc listing read, allocations checked at the end.
 */
#include "tests/component/netrelay/srtp_fixture.h"

#include <algorithm>

#include "tests/support/board_files.h"

namespace relay_test {

namespace {
void fill(ioc_srtp_def *d, uint32_t ip, uint16_t port, const SrtpKeys &k) {
    d->ip = ip;
    d->port = port;
    d->key = k.word;
    d->options = k.options;
    d->life_lo = uint32_t(k.life);
    d->life_hi = uint32_t(k.life >> 32);
    // Copies stop at the field's size; a shorter value leaves the tail as the caller zeroed it, so
    // the lengths travel only in the key word.
    std::copy_n(k.mki.begin(), std::min(k.mki.size(), sizeof d->mki), d->mki);
    std::copy_n(k.key.begin(), std::min(k.key.size(), sizeof d->master_key), d->master_key);
    std::copy_n(k.salt.begin(), std::min(k.salt.size(), sizeof d->master_salt), d->master_salt);
    d->ssrc = k.ssrc;
    d->roc = k.roc;
    d->seq = k.seq;
    d->roc_period = k.roc_period;
}
}  // namespace

ioc_srtp srtp_record(uint32_t flags, uint32_t ip, uint16_t port, const SrtpKeys &k) {
    ioc_srtp r;
    memset(&r, 0, sizeof r);
    r.flags = flags;
    fill(&r.s, ip, port, k);
    r.window = k.window;
    return r;
}

ioc_srtp_key srtp_key_record(uint32_t flags, uint32_t ip, uint16_t port, const SrtpKeys &k) {
    ioc_srtp_key r;
    memset(&r, 0, sizeof r);
    r.flags = flags;
    fill(&r.s, ip, port, k);
    return r;
}

void RelaySrtp::TearDown() {
    RelayPath::TearDown();
    // Checked after the base teardown, since sessions still live before it would count as leaks.
    EXPECT_EQ(0u, kf_kmalloc_live()) << "the module's exit freed every session";
}

int RelaySrtp::add_local(uint32_t flags, uint32_t local_ip, uint16_t local_port, uint32_t ip, uint16_t port,
                         const SrtpKeys &k) {
    // Borrows the plain add's record for its session part and window; ip and port go there, the
    // local pair beside it.
    ioc_srtp a = srtp_record(flags, ip, port, k);
    ioc_srtp_ssrc r;
    memset(&r, 0, sizeof r);
    r.flags = flags;
    r.local_ip = local_ip;
    r.local_port = local_port;
    r.s = a.s;
    r.window = a.window;
    return cmd(IOCTL_SET_SRTP_SSRC, &r);
}

size_t RelaySrtp::count(int direction) {
    // Probes indexes from 0 until one gives null: with two sessions, 0 and 1 answer, 2 ends it.
    size_t n = 0;
    while (srtp_head_index(direction, int(n))) ++n;
    return n;
}

std::string RelaySrtp::listing() { return tg_test::ReadBoardText("/proc/driver/relay_srtp"); }

}  // namespace relay_test
