// The Ethernet driver's private requests as the platform answers them,
// driven with interface requests laid out byte by byte.
#include <errno.h>
#include <net/if.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "include/board_priv.h"
#include "pal/taskinfo.h"

namespace {

// Builds interface requests byte by byte, passes them to pal_taskinfo_ioctl and checks the thread
// name registry, revision text, time difference and VLAN word that result. The interface name
// fills the first 16 bytes of a request and the arguments start at byte 16. For task requests,
// Req::task writes a sub-command, a length and the address of a separate Block, and set_name and
// get_name wrap the two commonest of them. The platform keeps its state between calls, so the
// fixture resets it before each test.
struct Req {
    struct ifreq ifr{};
    unsigned char *b = reinterpret_cast<unsigned char *>(&ifr);
    explicit Req(const char *ifname = "eth0") { strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1); }
    // Stores the highest byte first, whatever the host's order: 0x01020304 becomes 01 02 03 04.
    // Going byte by byte also allows odd offsets such as 17.
    void be32(int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    uint32_t get_be32(int at) const {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    }
    // Layout: sub-command at 16, low half of the address at 17, length at 21, high half at 25.
    // Only the address is stored, so the block must stay alive until issue() returns.
    void task(uint8_t sub, const void *block, uint32_t len) {
        b[16] = sub;
        auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
        be32(17, static_cast<uint32_t>(a));
        be32(21, len);
        be32(25, static_cast<uint32_t>(a >> 32));
    }
    int issue(unsigned long r) { return pal_taskinfo_ioctl(-1, r, &ifr); }
};

// The two ids take 8 bytes ahead of the name, which is why lengths in these tests are written as 8
// plus the name's length.
struct Block {
    uint32_t pid, tid;
    char name[256];
};

int set_name(uint32_t pid, uint32_t tid, const char *name) {
    Block b{pid, tid, {}};
    snprintf(b.name, sizeof b.name, "%s", name);
    Req r;
    // The terminator is not counted: "main" is sent with length 12.
    r.task(0, &b, static_cast<uint32_t>(8 + strlen(name)));
    return r.issue(SIOCPRIV_TASKINFO);
}

// entry n: its name (or "" with rc -1) and the pid
int get_name(uint32_t n, uint32_t room, std::string *name, uint32_t *pid, uint32_t *len) {
    // An entry is asked for by position, with the complement of the index in the pid field and all
    // ones in tid: entry 1 goes out as pid 0xFFFFFFFE.
    Block b{~n, 0xFFFFFFFFu, {}};
    // The filler makes sure that a terminator found after the name was written by the request and
    // was not there before.
    memset(b.name, '#', sizeof b.name);
    Req r;
    // The room includes the terminator, so a room of 4 returns "LMO" and a length of 8 + 3.
    r.task(2, &b, 8 + room);
    int rc = r.issue(SIOCPRIV_TASKINFO);
    if (rc == 0) {
        *pid = b.pid;
        *len = r.get_be32(21);
        *name = b.name;
    }
    return rc;
}

class TaskInfo : public ::testing::Test {
protected:
    void SetUp() override { pal_taskinfo_reset(); }
};

TEST_F(TaskInfo, RegistryKeepsOrderReplacesAndDeletes) {
    ASSERT_EQ(set_name(100, 100, "main"), 0);
    ASSERT_EQ(set_name(101, 101, "LMON_Task"), 0);
    ASSERT_EQ(set_name(102, 102, "x"), 0);
    ASSERT_EQ(set_name(102, 102, "Maint_Task"), 0);  // same thread: renamed
    ASSERT_EQ(pal_threadname_count(), 3u);

    std::string name;
    uint32_t pid = 0, len = 0;
    ASSERT_EQ(get_name(1, 256, &name, &pid, &len), 0);
    EXPECT_EQ(name, "LMON_Task");
    EXPECT_EQ(pid, 101u);
    EXPECT_EQ(len, 8u + 9u);
    ASSERT_EQ(get_name(2, 256, &name, &pid, &len), 0);
    EXPECT_EQ(name, "Maint_Task");
    EXPECT_EQ(get_name(3, 256, &name, &pid, &len), -1);
    EXPECT_EQ(errno, ENOENT);

    // a short room cuts the name and keeps it terminated
    ASSERT_EQ(get_name(1, 4, &name, &pid, &len), 0);
    EXPECT_EQ(name, "LMO");
    EXPECT_EQ(len, 8u + 3u);

    // delete by {pid, tid}, and by {0, tid}
    Block del{100, 100, {}};
    Req r;
    r.task(1, &del, 8);
    ASSERT_EQ(r.issue(SIOCPRIV_TASKINFO), 0);
    // A pid of 0 matches on the tid alone, whereas any other pid has to agree with the entry, as
    // del3 shows.
    Block del2{0, 102, {}};
    Req r2;
    r2.task(1, &del2, 8);
    ASSERT_EQ(r2.issue(SIOCPRIV_TASKINFO), 0);
    ASSERT_EQ(pal_threadname_count(), 1u);
    // With the entries before and after it deleted, LMON_Task has moved from index 1 to index 0.
    ASSERT_EQ(get_name(0, 256, &name, &pid, &len), 0);
    EXPECT_EQ(name, "LMON_Task");
    Block del3{7, 101, {}};  // wrong pid: not this entry
    Req r3;
    r3.task(1, &del3, 8);
    EXPECT_EQ(r3.issue(SIOCPRIV_TASKINFO), -1);
}

TEST_F(TaskInfo, RefusesBadRequests) {
    // With the one-letter name the correct length is 9, so each row below is wrong in a single
    // respect and its errno can have only that cause.
    Block b{1, 1, "n"};
    struct Case { const char *ifname; uint8_t sub; const void *block; uint32_t len; int err; } cases[] = {
        {"eth0", 0, &b, 7, EINVAL},                          // shorter than the ids
        {"eth0", 0, &b, 8 + 256, EINVAL},                    // name beyond 255 characters
        {"eth0", 0, reinterpret_cast<void *>(0x10), 9, EFAULT},
        {"eth0", 9, &b, 9, EINVAL},                          // no such sub-command
        {"lo", 0, &b, 9, ENODEV},                            // not the board driver's device
    };
    for (const auto &c : cases) {
        Req r(c.ifname);
        r.task(c.sub, c.block, c.len);
        EXPECT_EQ(r.issue(SIOCPRIV_TASKINFO), -1) << c.ifname << " " << int(c.sub) << " " << c.len;
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(pal_taskinfo_ioctl(-1, SIOCPRIV_TASKINFO, reinterpret_cast<void *>(0x10)), -1);
    EXPECT_EQ(errno, EFAULT);
    // None of the refused requests left an entry behind.
    EXPECT_EQ(pal_threadname_count(), 0u);
}

TEST_F(TaskInfo, RevisionTimeDifferenceAndVlanWord) {
    const char rev[] = "rev 2.0";
    Req r;
    // Sub-command 3 takes the text itself with no ids before it; 7 is the length without the
    // terminator.
    r.task(3, rev, 7);
    ASSERT_EQ(r.issue(SIOCPRIV_TASKINFO), 0);
    char back[32];
    pal_revision(back, sizeof back);
    EXPECT_STREQ(back, "rev 2.0");

    Req t;
    // A negative difference travels as two's complement: -3600 is sent as FF FF F1 F0.
    t.be32(16, static_cast<uint32_t>(-3600));
    ASSERT_EQ(t.issue(SIOCPRIV_SET_TIMEDIFF), 0);
    EXPECT_EQ(pal_timediff(), -3600);

    uint32_t word = 0xA064, got = 0;
    // The result has three states: -1 while no word was ever set, 1 once one is set, 0 after it
    // was cleared.
    EXPECT_EQ(pal_vlan_word("eth0", &got), -1);
    Req v;
    // Copied in the host's byte order, unlike the big-endian fields that be32 writes.
    memcpy(v.b + 16, &word, 4);
    ASSERT_EQ(v.issue(SIOCPRIV_SET_VLAN), 0);
    EXPECT_EQ(pal_vlan_word("eth0", &got), 1);
    EXPECT_EQ(got, 0xA064u);
    Req c;
    ASSERT_EQ(c.issue(SIOCPRIV_CLEAR_VLAN), 0);
    EXPECT_EQ(pal_vlan_word("eth0", &got), 0);
}

}  // namespace
