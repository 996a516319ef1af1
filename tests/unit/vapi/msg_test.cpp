/*
 * Pins down the byte layout of messages between host and DSP, in both directions. Built assembles
 * fifo messages as a sender does, Frame and sock() make socket commands as they arrive, and
 * TETH_GtlToDspe and TETH_DspeToGtl convert between the two. The cases compare the results with
 * fixed bytes, then feed in broken lengths and counts, walk and route messages, and check that
 * dumps mask key material. The debug level is global and stays set after a case, so cases that
 * compare dump output set it first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VAPI/common/vapi/ut.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "VAPI/common/vapi/vcore_msg.h"
#include "tests/support/capture.h"

namespace {

// Two lower-case digits per byte with single spaces between and none at the end, so the results
// compare directly with the literals below.
std::string hex(const void *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", static_cast<const uint8_t *>(p)[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

// Parameter bytes for commands of length 10, 12 and 22: Length counts the 6 header bytes, leaving
// 4, 6 and 16. The high digit differs per array, so a misplaced byte shows where it came from.
const uint8_t kP1[] = {0x01, 0x02, 0x03, 0x04};
const uint8_t kP2[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
const uint8_t kP3[] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                       0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30};

// A message being built, with its fifo buffer.
struct Built {
    std::vector<uint8_t> buf = std::vector<uint8_t>(256, 0);
    SGtlMsg m{};
    // fifo points into this object's own buf; a copy of a Built would still point into the
    // original's.
    Built() { m.fifo = buf.data(); }
    // Each command takes its length rounded up to a multiple of 4, so a length of 10 moves param1
    // on by 12. A failed ASSERT leaves only this helper, not the calling test.
    void add(uint8_t len, uint16_t fcode, const void *params) {
        ASSERT_EQ(SUCCESS, VCORE_AppendCmd(&m, buf.size(), 7, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG, fcode, len, params));
        m.fifo_size = m.param1;  // the caller passes fifo_size back as param1
    }
    // Puts the index into the second byte of the first command and adds four closing zero bytes,
    // which need room in the buffer as well.
    void stamp(uint8_t index) { ASSERT_EQ(SUCCESS, VCORE_StampForSend(&m, index, buf.size())); }
};

// Received buffers, each exactly one socket buffer on the heap so that
// ASan sees any read past the last one.
struct Frame {
    std::unique_ptr<SDspeCmd[]> cmds;
    uint32_t n;
    // The commands start zeroed. A count of 0 still allocates one, so the "no command" case is
    // refused for its count and not for a null pointer.
    explicit Frame(uint32_t count) : cmds(new SDspeCmd[count ? count : 1]()), n(count) {}
    SDspeCmd &operator[](uint32_t i) { return cmds[i]; }
};

// Length is taken as given and not derived from the parameters, so a case can make the two
// disagree. The copy loop has no bound, so the list must fit params; cases with oversized counts
// overwrite NumParams afterwards.
SDspeCmd sock(uint8_t index, uint8_t len, uint8_t cls, uint8_t type, uint16_t fcode, std::vector<uint16_t> params) {
    SDspeCmd c{};
    c.Index = index;
    c.Length = len;
    c.cmdclass = cls;
    c.cmdtype = type;
    c.fcode = fcode;
    c.NumParams = static_cast<uint16_t>(params.size());
    for (size_t i = 0; i < params.size(); ++i) c.params[i] = params[i];
    return c;
}

// What a row yields: the header and the fifo bytes from the fifo pointer.
struct Result {
    SGtlMsg m{};
    std::string bytes;
    bool has_fifo = false;
};

// Copies the bytes out at once, because the fifo dies with its Built or is freed by received().
// After that, m.fifo in the result may dangle, and has_fifo tells whether there was one.
Result of(const SGtlMsg &m) {
    Result r;
    r.m = m;
    r.has_fifo = m.fifo != nullptr;
    if (m.fifo) r.bytes = hex(m.fifo, m.fifo_size);
    return r;
}

// The conversion allocates the fifo and the caller frees it, here after of() has copied the bytes.
// The 0x0021 passed in comes back as param2.
Result received(Frame &f, uint16_t kind) {
    SGtlMsg m{};
    EXPECT_EQ(SUCCESS, TETH_DspeToGtl(f.cmds.get(), f.n, kind, 0x0021, &m));
    Result r = of(m);
    free(m.fifo);
    return r;
}

struct Golden {
    const char *name;
    // Runs when the loop reaches the row, so expectations inside it are reported under that row's
    // name.
    std::function<Result()> make;
    uint16_t msg_id, param1, param2;
    uint32_t fifo_size;
    const char *bytes;  // nullptr: no fifo
};

// In a fifo command the header reads Length, Index, type, class, then the function code with its
// low byte first: 0a 03 02 02 00 80 is length 10, index 3, code 0x8000.
TEST(MsgFormat, GoldenBytes) {
    const Golden rows[] = {
        {"one command of length 10, built",
         [] {
             Built b;
             b.add(10, 0x8000, kP1);
             return of(b.m);
         },
         3, 12, 7, 12, "0a 00 00 02 00 80 01 02 03 04 00 00"},
        {"one command of length 10, stamped",
         [] {
             // 12 bytes of command plus 4 closing bytes give 16.
             Built b;
             b.add(10, 0x8000, kP1);
             b.stamp(5);
             return of(b.m);
         },
         3, 16, 7, 16, "0a 05 00 02 00 80 01 02 03 04 00 00 00 00 00 00"},
        {"three commands of lengths 10, 12, 22, stamped",
         [] {
             // The slots are 12 + 12 + 24, as 22 rounds up to 24, and the closing bytes make 52.
             // Only the first command carries the index 9.
             Built b;
             b.add(10, 0x8000, kP1);
             b.add(12, 0x8001, kP2);
             b.add(22, 0x8002, kP3);
             b.stamp(9);
             return of(b.m);
         },
         3, 52, 7, 52,
         "0a 09 00 02 00 80 01 02 03 04 00 00 "
         "0c 00 00 02 01 80 11 12 13 14 15 16 "
         "16 00 00 02 02 80 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 00 00 "
         "00 00 00 00"},
        {"sent two-command message walked once",
         [] {
             // The walk changes the header in place: the first step moves fifo past the first
             // command and cuts fifo_size from 28 to 16, while param1 stays 28. Only the closing
             // zeros follow the second command, so the next step returns null.
             Built b;
             b.add(10, 0x8000, kP1);
             b.add(12, 0x8001, kP2);
             b.stamp(1);
             EXPECT_EQ(28u, b.m.fifo_size);
             EXPECT_EQ(&b.m, VCORE_GetNextMsg(&b.m));
             Result r = of(b.m);
             EXPECT_EQ(nullptr, VCORE_GetNextMsg(&b.m));
             return r;
         },
         3, 28, 7, 16, "0c 00 00 02 01 80 11 12 13 14 15 16 00 00 00 00"},
        {"received single command of length 10",
         [] {
             // Two parameter words fill 4 bytes and padding brings the command to 12. A single
             // received command gets no closing zeros.
             Frame f(1);
             f[0] = sock(3, 10, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, 0x8000, {0x0201, 0x0000});
             return received(f, DSPE_KIND_CMD);
         },
         3, 12, 0x21, 12, "0a 03 02 02 00 80 01 02 00 00 00 00"},
        {"received commands of lengths 10 and 12",
         [] {
             // With more than one command the closing bytes are added: 12 + 12 + 4 = 28.
             Frame f(2);
             f[0] = sock(3, 10, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, 0x8000, {0x0201, 0x0000});
             f[1] = sock(0, 12, DSP_CLASS_CHANNEL, DSP_TYPE_CONFIG_RESP, 0x8001, {0x1211, 0x1413, 0x1615});
             return received(f, DSPE_KIND_CMD);
         },
         3, 28, 0x21, 28,
         "0a 03 02 02 00 80 01 02 00 00 00 00 0c 00 02 02 01 80 11 12 13 14 15 16 00 00 00 00"},
        {"received odd length 11 takes one slot of 12",
         [] {
             // Five data bytes travel in three words, the last of which uses only its low byte.
             Frame f(1);
             f[0] = sock(2, 11, DSP_CLASS_CHANNEL, DSP_TYPE_IND, 0x9403, {0x0201, 0x0403, 0x0005});
             return received(f, DSPE_KIND_CMD);
         },
         3, 12, 0x21, 12, "0b 02 03 02 03 94 01 02 03 04 05 00"},
        {"received boot answer keeps its header in place",
         [] {
             // Boot messages keep the socket order of Index, Length, class and function. Length is
             // 0 here, so the size comes from the word count: 6 + 2 * 2 = 10.
             Frame f(1);
             f[0] = sock(4, 0, DSP_CLASS_BOOT, 20, 0, {0x3412, 0x7856});
             return received(f, DSPE_KIND_CMD);
         },
         2, 10, 0x21, 10, "04 00 04 14 00 00 12 34 56 78"},
        {"received frame of kind 2",
         [] {
             // This kind yields msg_id 1 instead of 3, with the same command layout; 8 is already
             // a multiple of 4, so no padding is added.
             Frame f(1);
             f[0] = sock(1, 8, DSP_CLASS_CHANNEL, DSP_TYPE_IND, 0x800D, {0x0005});
             return received(f, DSPE_KIND_2);
         },
         1, 8, 0x21, 8, "08 01 03 02 0d 80 05 00"},
        {"response time-out",
         [] {
             // m is left uninitialised on purpose of the check: the setup call itself has to fill
             // the fields compared below and set fifo to null.
             SGtlMsg m;
             VCORE_SetupTimeoutMsg(&m, 0x0042);
             EXPECT_TRUE(VCORE_IsTimeoutMessage(&m));
             EXPECT_FALSE(VCORE_IsRecPlayTerminatorMsg(&m));
             return of(m);
         },
         0xFFFF, 0xFFFF, 0x42, 0, nullptr},
        {"record/play end",
         [] {
             SGtlMsg m;
             VCORE_SetupRecPlayEndMsg(&m, 0x0042);
             EXPECT_TRUE(VCORE_IsRecPlayTerminatorMsg(&m));
             EXPECT_FALSE(VCORE_IsTimeoutMessage(&m));
             EXPECT_EQ(0xFFEE, m.param3);
             return of(m);
         },
         0xFFEE, 0xFFFF, 0x42, 0, nullptr},
    };
    for (const Golden &g : rows) {
        SCOPED_TRACE(g.name);
        Result r = g.make();
        EXPECT_EQ(g.msg_id, r.m.msg_id);
        EXPECT_EQ(g.param1, r.m.param1);
        EXPECT_EQ(g.param2, r.m.param2);
        EXPECT_EQ(g.fifo_size, r.m.fifo_size);
        EXPECT_EQ(g.bytes != nullptr, r.has_fifo);
        if (g.bytes) {
            EXPECT_EQ(g.bytes, r.bytes);
        }
    }
}

// Sent and received back: the command bytes survive; param1 agrees only
// for multi-command messages (a single received command has no closing
// zero bytes).
TEST(MsgFormat, HostSocketHostKeepsTheCommands) {
    // Eleven is the largest count accepted; twelve is refused in the cases further down.
    for (int ncmds : {1, 2, 3, 11}) {
        SCOPED_TRACE(ncmds);
        Built b;
        for (int i = 0; i < ncmds; ++i) {
            // The lengths repeat as 10, 12, 11, and each takes a slot of 12. Eleven commands with
            // the closing bytes come to 136, well within the 256 of the buffer.
            const uint8_t len = static_cast<uint8_t>(i % 3 == 2 ? 11 : 10 + 2 * (i % 3));
            b.add(len, static_cast<uint16_t>(0x8000 + i), kP3);
        }
        b.stamp(0x33);
        Frame f(DSPE_MAX_CMDS);
        uint32_t n = 0;
        // Starts at -1, so the 0 expected below proves that the call wrote it.
        int bc = -1;
        ASSERT_EQ(SUCCESS, TETH_GtlToDspe(&b.m, f.cmds.get(), &n, &bc));
        ASSERT_EQ(static_cast<uint32_t>(ncmds), n);
        EXPECT_EQ(0, bc);
        EXPECT_EQ(0x33, f[0].Index);
        EXPECT_EQ(0, n > 1 ? f[1].Index : 0);
        f.n = n;
        SGtlMsg back{};
        ASSERT_EQ(SUCCESS, TETH_DspeToGtl(f.cmds.get(), n, DSPE_KIND_CMD, 7, &back));
        // Leaves out the four closing bytes. For one command param1 is 16 when sent and 12 when
        // received back; with more commands both carry the closing bytes and agree.
        const uint32_t cmd_bytes = b.m.param1 - 4u;
        if (ncmds > 1) {
            EXPECT_EQ(b.m.param1, back.param1);
        } else {
            EXPECT_EQ(cmd_bytes, back.param1);
        }
        EXPECT_EQ(hex(b.m.fifo, cmd_bytes), hex(back.fifo, cmd_bytes));
        free(back.fifo);
    }
}

// Boot words are swapped into network order on the way out only.
TEST(MsgFormat, BootFormSwapsParametersOneWay) {
    // The word count, (10 - 6) / 2 = 2, is put in after the 6 header bytes, and each parameter
    // word has its bytes swapped: 12 34 becomes 34 12.
    uint8_t fifo[10] = {0x07, 0x00, 0x04, 0x0b, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
    SGtlMsg m{GTL_MSG_BOOT, 10, 0, 0, 10, fifo};
    Frame f(1);
    uint32_t n = 0;
    int bc = -1;
    ASSERT_EQ(SUCCESS, TETH_GtlToDspe(&m, f.cmds.get(), &n, &bc));
    ASSERT_EQ(1u, n);
    EXPECT_EQ("07 00 04 0b 00 00 02 00 34 12 78 56", hex(&f[0], 12));
    EXPECT_EQ(0, bc);
    SGtlMsg back{};
    ASSERT_EQ(SUCCESS, TETH_DspeToGtl(f.cmds.get(), 1, DSPE_KIND_CMD, 0, &back));
    EXPECT_EQ(GTL_MSG_BOOT, back.msg_id);
    // The way back copies the words as they are, so the result is the swapped form and not the
    // original fifo.
    EXPECT_EQ("07 00 04 0b 00 00 34 12 78 56", hex(back.fifo, back.fifo_size));
    free(back.fifo);

    // This function code turns on the broadcast flag: bc goes from 0 to 1 with the rest of the
    // message unchanged.
    fifo[3] = DSP_BOOT_FN_MASS_ASSIGN;
    UT_SetDebugLevel(VAPI_DBG_GTL, 6);
    int rc = 0;
    EXPECT_EQ("Mass Assign Command \n",
              tg_test::CapturedStdout([&] { rc = TETH_GtlToDspe(&m, f.cmds.get(), &n, &bc); }));
    ASSERT_EQ(SUCCESS, rc);
    EXPECT_EQ(1, bc);
}

// Frames from the DSP that do not fit are dropped before any copy.
TEST(MsgFormat, MalformedReceivedFormsAreDropped) {
    // The word count is measured against the padded slot. A Length of 13 takes 16 bytes, whose 10
    // after the header hold five words, so that row passes. A Length of 10 takes 12 with room for
    // three words, so a count of four is refused.
    struct Case {
        const char *name;
        uint32_t n;
        std::function<void(Frame &)> fill;
        uint16_t kind;
        bool ok;
    } cases[] = {
        {"length 0", 1, [](Frame &f) { f[0] = sock(1, 0, 2, 2, 0x8000, {1, 2}); }, 1, false},
        {"length 5", 1, [](Frame &f) { f[0] = sock(1, 5, 2, 2, 0x8000, {}); }, 1, false},
        {"count beyond the length", 1, [](Frame &f) { f[0] = sock(1, 10, 2, 2, 0x8000, {1, 2, 3, 4}); }, 1, false},
        {"count beyond the buffer", 1,
         [](Frame &f) {
             f[0] = sock(1, 255, 2, 2, 0x8000, {});
             // Set by hand, since passing that many words through sock() would write beyond
             // params.
             f[0].NumParams = 0xFFFF;
         },
         1, false},
        {"second command broken", 2,
         [](Frame &f) {
             // The first command is good, yet the whole frame is refused; nothing is delivered in
             // part.
             f[0] = sock(1, 10, 2, 2, 0x8000, {1, 2});
             f[1] = sock(0, 4, 2, 2, 0x8000, {});
         },
         1, false},
        {"no command", 0, [](Frame &) {}, 1, false},
        {"twelve commands", 12,
         [](Frame &f) {
             for (int i = 0; i < 12; ++i) f[i] = sock(0, 8, 2, 3, 0x800D, {1});
         },
         1, false},
        {"boot count beyond the buffer", 1,
         [](Frame &f) {
             f[0] = sock(1, 0, 4, 20, 0, {});
             // One word too many; the accepted case below uses exactly DSPE_MAX_PARAMS.
             f[0].NumParams = DSPE_MAX_PARAMS + 1;
         },
         1, false},
        {"two boot commands", 2,
         [](Frame &f) {
             // Each of these is valid alone, but a boot frame may hold just one command.
             f[0] = sock(1, 0, 4, 20, 0, {1});
             f[1] = sock(1, 0, 4, 20, 0, {1});
         },
         1, false},
        {"unknown kind", 1, [](Frame &f) { f[0] = sock(1, 8, 2, 3, 0x800D, {1}); }, 4, false},
        {"odd length with byte data", 1, [](Frame &f) { f[0] = sock(1, 13, 2, 3, 0x9403, {1, 2, 3, 4, 5}); }, 1, true},
        {"boot answer of the whole buffer", 1,
         [](Frame &f) {
             f[0] = sock(1, 0, 4, 20, 0, {});
             f[0].NumParams = DSPE_MAX_PARAMS;
         },
         1, true},
        {"eleven commands", 11,
         [](Frame &f) {
             for (int i = 0; i < 11; ++i) f[i] = sock(0, 8, 2, 3, 0x800D, {1});
         },
         1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(c.n);
        c.fill(f);
        SGtlMsg m{};
        int rc = 0;
        // Captured only to keep whatever the call prints out of the test output.
        tg_test::CapturedStdout([&] { rc = TETH_DspeToGtl(f.cmds.get(), c.n, c.kind, 1, &m); });
        if (c.ok) {
            EXPECT_EQ(SUCCESS, rc);
            EXPECT_NE(nullptr, m.fifo);
            free(m.fifo);
        } else {
            EXPECT_EQ(VAPI_ERR_INVALID_PARAM, rc);
            // A refusal must leave fifo null, so the caller has nothing to free.
            EXPECT_EQ(nullptr, m.fifo);
        }
    }
}

TEST(MsgFormat, SendSideRefusals) {
    Frame f(DSPE_MAX_CMDS);
    uint32_t n = 0;
    int bc = 0;
    std::vector<uint8_t> buf(400, 0);
    SGtlMsg m{GTL_MSG_FIFO, 16, 7, 0, 16, buf.data()};
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, TETH_GtlToDspe(&m, f.cmds.get(), &n, &bc));  // first Length 0
    buf[0] = 5;
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, TETH_GtlToDspe(&m, f.cmds.get(), &n, &bc));  // below the header

    Built twelve;
    // Twelve slots of 8 plus the closing bytes are 100, which fits the buffer, so the number of
    // commands is what gets refused.
    for (int i = 0; i < 12; ++i) twelve.add(8, 0x800D, kP1);
    twelve.stamp(1);
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, TETH_GtlToDspe(&twelve.m, f.cmds.get(), &n, &bc));

    // Six header bytes and one word more than a command can hold. Later, 5 bytes are too few for
    // the header, and taking 2 off the full size leaves exactly DSPE_MAX_PARAMS words, which pass.
    std::vector<uint8_t> boot(6 + 2 * (DSPE_MAX_PARAMS + 1), 0);
    SGtlMsg b{GTL_MSG_BOOT, 0, 0, 0, static_cast<uint32_t>(boot.size()), boot.data()};
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, TETH_GtlToDspe(&b, f.cmds.get(), &n, &bc));
    b.fifo_size = 5;
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, TETH_GtlToDspe(&b, f.cmds.get(), &n, &bc));
    b.fifo_size = static_cast<uint32_t>(boot.size()) - 2;
    EXPECT_EQ(SUCCESS, TETH_GtlToDspe(&b, f.cmds.get(), &n, &bc));

    SGtlMsg nofifo;
    VCORE_SetupTimeoutMsg(&nofifo, 1);
    EXPECT_EQ(TETH_ERR_NULL_POINTER, TETH_GtlToDspe(&nofifo, f.cmds.get(), &n, &bc));
    EXPECT_EQ(TETH_ERR_NULL_POINTER, TETH_GtlToDspe(nullptr, f.cmds.get(), &n, &bc));

    // building past the buffer is refused, and so is the closing stamp
    Built full;
    // Twenty slots of 12 fill 240 of the 256 bytes. Another 20 would reach 260 and is refused
    // without moving param1, so the 16 after it lands exactly on 256. The stamp then has no room
    // for its four closing bytes.
    for (int i = 0; i < 20; ++i) full.add(12, 0x8001, kP2);
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM,
              VCORE_AppendCmd(&full.m, full.buf.size(), 7, DSP_CLASS_CHANNEL, 0, 0x8001, 20, kP3));
    full.add(16, 0x8001, kP3);
    EXPECT_EQ(256u, full.m.param1);
    EXPECT_EQ(VAPI_ERR_INVALID_PARAM, VCORE_StampForSend(&full.m, 1, full.buf.size()));
}

TEST(MsgFormat, WalkEndsOnBrokenLengths) {
    // a zero Length in the middle would never advance
    uint8_t fifo[32] = {10, 1, 0, 2, 0, 0x80, 1, 2, 3, 4, 0, 0, 0, 0, 0, 2, 0, 0x80};
    SGtlMsg m{GTL_MSG_FIFO, 28, 0, 0, 28, fifo};
    // The first step passes the good command of 12 bytes; the next Length, at offset 12, is 0 and
    // ends the walk.
    ASSERT_EQ(&m, VCORE_GetNextMsg(&m));
    EXPECT_EQ(nullptr, VCORE_GetNextMsg(&m));
    // a Length passing what is left
    uint8_t big[16] = {200, 1, 0, 2, 0, 0x80};
    SGtlMsg g{GTL_MSG_FIFO, 16, 0, 0, 16, big};
    EXPECT_EQ(nullptr, VCORE_GetNextMsg(&g));
    // odd lengths step by their slot: 11 -> 12
    uint8_t odd[28] = {11, 1, 3, 2, 3, 0x94, 1, 2, 3, 4, 5, 0, 12, 0, 3, 2, 2, 0x94};
    SGtlMsg o{GTL_MSG_FIFO, 28, 0, 0, 28, odd};
    ASSERT_EQ(&o, VCORE_GetNextMsg(&o));
    // The second command fills offsets 12 to 23 and the four bytes after it are closing zeros, so
    // one more step finds nothing.
    EXPECT_EQ(odd + 12, o.fifo);
    EXPECT_EQ(nullptr, VCORE_GetNextMsg(&o));
    SGtlMsg t;
    VCORE_SetupTimeoutMsg(&t, 0);
    EXPECT_EQ(nullptr, VCORE_GetNextMsg(&t));
    EXPECT_EQ(nullptr, VCORE_GetNextMsg(nullptr));
}

TEST(MsgFormat, Routing) {
    // b2 and b3 are fifo bytes 2 and 3. With msg_id 3 they hold type and class, and an indication
    // is an event only from a channel or supervisor class; with the boot class it counts as a
    // response. With msg_id 2 they hold class and function. Ids 1 and 0 are rejected whatever the
    // bytes say.
    struct Case {
        uint16_t msg_id;
        uint8_t b2, b3;
        int want;
    } cases[] = {
        {3, DSP_TYPE_IND, DSP_CLASS_CHANNEL, VCORE_ROUTE_EVENT},
        {3, DSP_TYPE_ALERT_IND, DSP_CLASS_SUPVSR, VCORE_ROUTE_EVENT},
        {3, DSP_TYPE_CONFIG_RESP, DSP_CLASS_CHANNEL, VCORE_ROUTE_RESPONSE},
        {3, 0xD4, DSP_CLASS_SUPVSR_READY, VCORE_ROUTE_RESPONSE},
        {3, DSP_TYPE_IND, DSP_CLASS_BOOT, VCORE_ROUTE_RESPONSE},
        {2, DSP_CLASS_BOOT, 20, VCORE_ROUTE_RESPONSE},
        {1, DSP_TYPE_IND, DSP_CLASS_CHANNEL, VCORE_ROUTE_REJECT},
        {0, DSP_CLASS_BOOT, 20, VCORE_ROUTE_REJECT},
    };
    for (const Case &c : cases) {
        uint8_t fifo[8] = {8, 0, c.b2, c.b3, 0, 0, 0, 0};
        SGtlMsg m{c.msg_id, 8, 0, 0, 8, fifo};
        EXPECT_EQ(c.want, VCORE_MsgRoute(&m)) << c.msg_id << " " << int(c.b2) << " " << int(c.b3);
    }
}

std::string dump(const SGtlMsg *m) {
    return tg_test::CapturedStdout([m] { VCORE_DumpGTLMsg(m, 1); });
}

// Media keys travel in 0x8200/0x8201/0x8046 commands, wherever they stand
// in a message.
TEST(MsgDump, KeyCarryingCommandsAreMasked) {
    // Dumps have to be switched on, or the empty output would hide a missing mask.
    UT_SetDebugLevel(VAPI_DBG_ALL, 6);
    // Key commands stand in the middle and at the end, so the mask has to follow each command's
    // own code. Lengths and codes stay readable while every word after them is starred, padding
    // included. Words show the low byte first: 0a 02 prints as 0x020a.
    Built b;
    b.add(10, 0x8000, kP1);
    b.add(12, FC_SRTP_PARAMS, kP2);
    b.add(10, FC_SRTP_KEY, kP1);
    b.add(10, FC_KEY_PATTERN, kP1);
    b.stamp(2);
    EXPECT_EQ("TX :0x0003,0x0034,0x0007\nFifo(52) "
              "0x020a 0x0200 0x8000 0x0201 0x0403 0x0000 "
              "0x000c 0x0200 0x8200 0x**** 0x**** 0x**** "
              "0x000a 0x0200 0x8201 0x**** 0x**** 0x**** "
              "0x000a 0x0200 0x8046 0x**** 0x**** 0x**** "
              "0x0000 0x0000 \n",
              dump(&b.m));

    // The byte dump masks too. It stops after 30 of the 52 bytes, right behind the third command's
    // code.
    EXPECT_EQ("msg_id:0003, param1:0034, param2:0007, param3:0000\n"
              "0a 02 00 02 00 80 01 02 03 04 00 00 "
              "0c 00 00 02 00 82 ** ** ** ** ** ** "
              "0a 00 00 02 01 82 \n\n",
              tg_test::CapturedStdout([&] { printMessage(&b.m); }));

    SGtlMsg t;
    VCORE_SetupTimeoutMsg(&t, 3);
    EXPECT_EQ("TX :0xffff,0xffff,0x0003\nFifo(0) \n", dump(&t));

    // One command with this code is enough to suppress the dump, although the level is still on.
    Built quiet;
    quiet.add(10, FC_NO_DUMP, kP1);
    EXPECT_EQ("", dump(&quiet.m));

    // The socket dump prints header fields only, so the parameters of this key command do not
    // appear.
    SDspeCmd c = sock(1, 10, 2, 0, 0x8201, {1, 2});
    EXPECT_EQ("Index:01 Length:0a\ncmdclass:02 cmdtype:00\nfcode:8201\n",
              tg_test::CapturedStdout([&] { TETH_PrintDspeMsg(&c); }));

    UT_SetDebugLevel(VAPI_DBG_NONE, 6);
    EXPECT_EQ("", dump(&b.m));
}

TEST(MsgDump, LongMessagesStopAtOneHundredWords) {
    UT_SetDebugLevel(VAPI_DBG_FIFO, 6);  // core dumps on
    Built b;
    b.buf.assign(256, 0);
    b.m.fifo = b.buf.data();
    // Ten slots of 24 plus the closing bytes are 244 bytes or 122 words, more than the dump
    // prints.
    for (int i = 0; i < 10; ++i) b.add(22, 0x8002, kP3);
    b.stamp(1);
    const std::string out = dump(&b.m);
    size_t words = 0;
    // The search starts at 30 to skip the three header values, the last of which begins at 18; the
    // first fifo word begins at 35.
    for (size_t p = out.find("0x", 30); p != std::string::npos; p = out.find("0x", p + 1)) ++words;
    EXPECT_EQ(100u, words);
}

}  // namespace
