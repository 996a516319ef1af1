// The control device's dispatcher through the boundary: every range of
// codes with a null, a valid and an inaccessible argument, the result as
// trunkgw sees it (-1 and errno).
#include "tests/component/netrelay/relay_fixture.h"

#include <sys/mman.h>

#include <functional>

namespace relay_test {
namespace {

using Rec = std::vector<uint8_t>;

template <typename T>
Rec bytes(const T &v) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
    return Rec(p, p + sizeof v);
}

// The tables every row starts from (unless it wants a fresh device):
// two ranges, a learning head with a node at own port 8002, a head without
// nodes at 8004, a multicast head.
class RelayDispatch : public RelayTest {
protected:
    void standard() {
        ASSERT_EQ(0, init_relay({{0, kRelayIp, 50000, 50007}, {0, kOwnIp, 8002, 8009}}));
        ASSERT_EQ(0, add_relay(7, kOwnIp, 8002, RELAY_MODE_LEARN | RELAY_MODE_TRACE));
        ASSERT_EQ(0, add_node(7, kFarIp, 9000));
        ASSERT_EQ(0, add_relay(8, kOwnIp, 8004));
        ASSERT_EQ(0, add_mc(9, kGroup, 5000));
    }
};

struct Row {
    unsigned code;
    int null_rc;                // also an argument that cannot be read
    int valid_rc;
    std::function<Rec()> valid;
    int unreadable_rc;          // differs from null_rc only where null itself is special
    bool fresh = false;         // the valid case on a device without tables
};

Rec none() { return Rec(64, 0); }

std::vector<Row> rows() {
    ioc_port_table t = {};
    t.count = 1;
    t.range[0] = {0, kOwnIp, 8002, 8009};
    ioc_relay add = {};
    add.fd = 11;
    add.ip = kOwnIp;
    add.port = 8003;
    ioc_relay_mc mc = {};
    mc.fd = 12;
    mc.ip = kGroup + 1;
    mc.port = 5002;
    ioc_relay_mc_del mcdel = {};
    mcdel.fd = 9;
    ioc_node node = {};
    node.fd = 7;
    node.ip2 = kFarIp;
    node.port2 = 9002;
    ioc_node_del ndel = {};
    ndel.fd = 7;
    ndel.ip = kFarIp;
    ndel.port = 9000;
    ioc_relay_info info = {};
    info.fd = 7;
    ioc_relay_mode mode = {7, RELAY_MODE_PLAIN};
    ioc_relay_target target = {};
    target.ip = kOwnIp;
    target.port = 8002;
    ioc_ssrc ssrc = {7, 42};
    ioc_ssrc_state sstate = {};
    sstate.fd = 7;
    ioc_relay_stat_port sport = {};
    sport.port = 8002;
    ioc_relay_stat stat = {};
    stat.ip = kOwnIp;
    stat.port = 8002;
    ioc_ssrc_table stab = {7, SSRC_TABLE_ADD, 42};
    ioc_rtp_trace trace = {};
    trace.ip = kOwnIp;
    trace.port = 8002;
    trace.count = 5;
    ioc_remote_filter rf = {};
    rf.fd = 7;
    rf.ip = kFarIp;
    uint32_t nat[1 + 9 * 4] = {4};
    ioc_rfc2833_cfg rfc = {};
    rfc.fd = 7;
    rfc.flags = RFC2833_ON | RFC2833_EVENTS;
    rfc.pt_event = 101;
    ioc_rfc2833_send send = {7, 1};
    ioc_ipdump_rule dump = {};
    dump.protocol = 17;
    dump.flags = IPDUMP_RX | IPDUMP_SRC | IPDUMP_BEFORE_CR;
    dump.port_low = dump.port_high = 5004;
    ioc_ipdump_rule dump_range = dump;
    dump_range.port_low = dump_range.port_high = 5006;
    ioc_ipdump_rule dump_del = {};
    dump_del.protocol = 17;   // flags 0: every UDP rule
    ioc_ipblock_rule block = {IPBLOCK_ALLOW, 0, 17, 5060, 5060, kFarIp, kFarIp, 0xffffff00u};
    ioc_ipblock_entry order = {};
    order.index = -1;
    ioc_esp_def def = {};
    def.ip = kFarIp;
    def.port = 9000;
    def.spi = 0x1234;
    def.alg = CRYPTO_ALG_DES | CRYPTO_ALG_CBC;
    def.key_len = def.iv_len = 8;
    ioc_esp_sa sa = {ESP_FLAG_TX | ESP_FLAG_UDPENCAP, def};
    ioc_esp_sa_remote sa_remote = {ESP_FLAG_UDPENCAP, kOwnIp, 8002, {}, def};
    ioc_esp_del sa_del = {ESP_FLAG_TX, 0};
    std::vector<Row> r = {
        {IOCTL_INIT_RELAY, -10, 0, [=] { return bytes(t); }, -10, true},
        {IOCTL_ADD_RELAY, -21, 0, [=] { return bytes(add); }, -21},
        {IOCTL_DEL_RELAY, -30, 0, [] { return bytes(int32_t(8)); }, -30},
        {IOCTL_ADD_RELAY_MC, -41, 0, [=] { return bytes(mc); }, -41},
        {IOCTL_DEL_RELAY_MC, -50, 0, [=] { return bytes(mcdel); }, -50},
        {IOCTL_ADD_NODE, -60, 0, [=] { return bytes(node); }, -60},
        {IOCTL_DEL_NODE, -70, 0, [=] { return bytes(ndel); }, -70},
        {IOCTL_GET_RELAY, -80, 0, [=] { return bytes(info); }, -80},
        {IOCTL_SET_RELAY, -90, 0, [=] { return bytes(mode); }, -90},
        {IOCTL_GET_NAT_COUNT, 0, 0, none, 0},
        // the one command whose write-back counts
        {IOCTL_GET_NAT_INFO, -EFAULT, 0, [=] { return Rec(reinterpret_cast<const uint8_t *>(nat),
                                                            reinterpret_cast<const uint8_t *>(nat) + sizeof nat); },
         -EFAULT},
        {IOCTL_TEST_RELAY, -30, 0, [=] { return bytes(target); }, -30},
        {IOCTL_CLEAR_NODES, 0, 0, [=] { return bytes(target); }, 0},  // address 0: every head
        {IOCTL_PROF_ON, 0, 0, none, 0},
        {IOCTL_PROF_OFF, 0, 0, none, 0},
        {IOCTL_GET_VERSION_LEN, NETRELAY_VERSION_LEN_NULL, 0, none, 0},
        {IOCTL_GET_VERSION, 0, 0, none, 0},
        // no task has pid 0; this thread is a task of the caller's process
        {IOCTL_GET_TRACE, -210, 0, [] {
             Rec b(sizeof(ioc_trace) + IOC_TRACE_TEXT_MIN);
             ioc_trace h = {int32_t(gettid()), IOC_TRACE_TEXT_MIN};
             memcpy(b.data(), &h, sizeof h);
             return b;
         }, -210},
        {IOCTL_SET_RFC2833, -220, 0, [=] { return bytes(rfc); }, -220},
        // the answer area is tried before anything is taken
        {IOCTL_GET_RFC2833, -EFAULT, -230, [] { return bytes(ioc_rfc2833_event{}); }, -EFAULT},
        {IOCTL_SEND_RFC2833, -240, -241, [=] { Rec b = bytes(send); b.resize(8 + 24); return b; }, -240},
        {IOCTL_SET_SSRC, -250, 0, [=] { return bytes(ssrc); }, -250},
        {IOCTL_GET_SSRC, -260, 0, [=] { return bytes(sstate); }, -260},
        {IOCTL_GET_STAT_PORT, -270, 0, [=] { return bytes(sport); }, -270},
        {IOCTL_GET_STAT, -270, 0, [=] { return bytes(stat); }, -270},
        {IOCTL_GET_CAPABILITY, 0, 0, none, 0},
        {IOCTL_SET_SSRC_TABLE, -280, 0, [=] { return bytes(stab); }, -280},
        {IOCTL_GET_RTP_TRACE, -270, 0, [=] { Rec b = bytes(trace); b.resize(20 + 5 * 24); return b; }, -270},
        {IOCTL_SET_REMOTE_FILTER, -280, 0, [=] { return bytes(rf); }, -280},
        // a value that cannot be read takes the watcher down: 0 all the same
        {IOCTL_SET_IPWATCH, 0, 0, [] { return bytes(uint32_t(IPWATCH_ENABLE)); }, 0},
        {IOCTL_GET_IPWATCH, -EFAULT, -1, [] { return Rec(sizeof(ioc_ipwatch_event)); }, -EFAULT},
        {IOCTL_ADD_IPDUMP, -300, 0, [=] { return bytes(dump); }, -300},
        {IOCTL_DEL_IPDUMP, -300, 0, [=] { return bytes(dump_del); }, -300},
        {IOCTL_ADD_IPDUMP_RANGE, -300, 0, [=] { return bytes(dump_range); }, -300},
        {IOCTL_SET_IPBLOCK_ORDER, 0, 0, [] { return bytes(uint32_t(0)); }, 0},
        // the filter's rules outlive a reopen: the delete takes what the add made
        {IOCTL_ADD_IPBLOCK, -400, 0, [=] { return bytes(block); }, -400},
        {IOCTL_DEL_IPBLOCK, -403, 0, [=] { return bytes(block); }, -403},
        {IOCTL_GET_IPBLOCK, -403, 0, [=] { return bytes(order); }, -403},
    };
    // numbers with no command of their own yet: the gaps; the proxies'
    // unused numbers; the crypto engine's and SRTP's range
    for (unsigned code : {0x1bu, 0x1cu, 0x1du, 0x1eu, 0x1fu, 0x20u, 0x25u, 0x26u, 0x27u, 0x2bu, 0x2cu, 0x31u, 53u, 54u,
                          62u, 99u})
        r.push_back({code, -1, -1, none, -1});
    // the proxies' trace question answers 0 even with nowhere to write;
    // the allow list refuses an entry of no kind (a record of zeros)
    r.push_back({IOCTL_GET_PROXY_TRACE, 0, 0, [] { return bytes(uint32_t(7)); }, 0});
    r.push_back({IOCTL_SET_PROXY_REGACL, -1009, 0, [] { return bytes(ioc_proxy_regacl{PROXY_REGACL_CLEAR, 0, 0, 0}); },
                 -1009});
    // the crypto engine's one-shot commands and its no-op: a record of
    // zeros (or none readable) asks for no operation
    for (unsigned code : {100u, 102u, 104u}) r.push_back({code, 0, 0, [] { return Rec(sizeof(ioc_crypto_data2)); }, 0});
    // ESP: a record of zeros names address 0, or deletes every receive
    // association
    r.push_back({IOCTL_ADD_SA, -520, 0, [=] { return bytes(sa); }, -520});
    r.push_back({IOCTL_DEL_SA, 0, 0, [=] { return bytes(sa_del); }, 0});
    r.push_back({IOCTL_ADD_SA_REMOTE, -520, 0, [=] { return bytes(sa_remote); }, -520});
    // SRTP: a record of zeros names address 0, or clears every receive
    // session; the version is written where it can be
    ioc_srtp srtp = {};
    srtp.s.ip = kFarIp;
    srtp.s.port = 9000;
    srtp.s.key = 0x5038200B;
    auto zeros = [] { return Rec(sizeof(ioc_srtp_ssrc)); };  // the longest SRTP record
    r.push_back({IOCTL_GET_SRTP_VERSION, 0, 0, zeros, 0});
    r.push_back({IOCTL_SET_SRTP, -600, 0, [=] { return bytes(srtp); }, -600});
    r.push_back({IOCTL_SET_SRTP_KEY, -620, -620, zeros, -620});
    r.push_back({IOCTL_GET_SRTP, -630, -630, zeros, -630});
    for (unsigned code : {IOCTL_TEST_SRTP, IOCTL_SET_SRTP_SSRC, IOCTL_TEST_SRTP_SSRC})
        r.push_back({code, -600, -600, zeros, -600});
    for (unsigned code : {IOCTL_SET_SRTP_CONFIG, IOCTL_SRTP_NOP, IOCTL_CLEAR_SRTP}) r.push_back({code, 0, 0, zeros, 0});
    // the unassigned crypto codes and SRTP's gaps
    for (unsigned code : {106u, 150u, 199u, 208u, 209u, 212u})
        r.push_back({code, -501, -501, none, -501});
    return r;
}

TEST_F(RelayDispatch, EveryCodeAnswersForANullAValidAndAnUnreadableArgument) {
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    for (const Row &row : rows()) {
        SCOPED_TRACE(testing::Message() << "code " << row.code);
        reopen();
        standard();
        EXPECT_EQ(row.null_rc, cmd(row.code, nullptr));
        EXPECT_EQ(row.unreadable_rc, cmd(row.code, page));
        reopen();
        if (!row.fresh) standard();
        Rec arg = row.valid();
        EXPECT_EQ(row.valid_rc, cmd(row.code, arg.data()));
    }
    munmap(page, 4096);
    EXPECT_EQ(0, kf_might_sleep_violations()) << "a copy or an allocation under the relay lock";
}

TEST_F(RelayDispatch, ANegativeCodeArrivesAsMinusOneWithItsMagnitudeInErrno) {
    standard();
    ioc_relay r = {};
    r.fd = 20;
    r.ip = kOwnIp;
    r.port = 8002;  // taken by fd 7
    errno = 0;
    EXPECT_EQ(-1, ioctl(fd_, IOCTL_ADD_RELAY, &r));
    EXPECT_EQ(23, errno);
    EXPECT_EQ(-1, ioctl(fd_, 150, nullptr));
    EXPECT_EQ(501, errno);
    EXPECT_EQ(200, ioctl(fd_, IOCTL_GET_VERSION_LEN, nullptr));
}

TEST_F(RelayDispatch, AnUnmappedRecordReadsAsZeros) {
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    munmap(page, 4096);
    standard();
    EXPECT_EQ(-21, cmd(IOCTL_ADD_RELAY, page)) << "descriptor 0, address 0";
    ioc_relay neg = {};
    neg.fd = -1;
    EXPECT_EQ(-20, cmd(IOCTL_ADD_RELAY, &neg));
}

TEST_F(RelayDispatch, VersionLengthAndCapabilityAnswerTheirFixedValues) {
    uint32_t len = 0;
    EXPECT_EQ(0, cmd(IOCTL_GET_VERSION_LEN, &len));
    EXPECT_EQ(17u, len);
    char text[32];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(0, cmd(IOCTL_GET_VERSION, text));
    EXPECT_EQ(0, memcmp("2.0Bl, ip-filter", text, 17)) << "the text and its NUL";
    EXPECT_EQ('x', text[17]);
    uint32_t cap[3] = {0xffffffffu, 0xffffffffu, 0xffffffffu};
    EXPECT_EQ(0, cmd(IOCTL_GET_CAPABILITY, cap));
    EXPECT_EQ(1u, cap[0]);
    EXPECT_EQ(0u, cap[1]);
    EXPECT_EQ(0xffffffffu, cap[2]);
}

TEST_F(RelayDispatch, ProfilingIsTheStateFlagsBitZero) {
    EXPECT_EQ(0, cmd(IOCTL_PROF_ON, nullptr));
    EXPECT_EQ(IF_FLAG_PROFILE, relay_head.flags);
    EXPECT_EQ(0, cmd(IOCTL_PROF_OFF, nullptr));
    EXPECT_EQ(0u, relay_head.flags);
}

}  // namespace
}  // namespace relay_test
