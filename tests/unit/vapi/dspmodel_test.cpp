// The DSP model's rules, driven through the library's transport: what it
// answers, what it refuses, and what a test can make it do.  Expected
// answers are the host form the receive side builds, typed by hand.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/dsp_fixture.h"

namespace {

using tg_test::DspFixture;
using tg_test::MsgBuilder;
using tg_test::recorder;
using tg_test::RxMsg;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// One command as a test types it. The words start right behind the function code, so the leading 0
// in nearly every list is itself a parameter word. The Index is not part of a command, because
// send stamps it once per message.
struct Cmd {
    uint8_t cls, type;
    uint16_t fcode;
    Words words;
};

// Adds the send-and-collect helpers that the tests share. After SetUp a test can write to device 0
// straight away, while device 1 needs its own GTL_Open, as the boot loader test does.
class DspModel : public DspFixture {
protected:
    void SetUp() override {
        DspFixture::SetUp();
        start();
    }
    // Sends one message of cmds on channel with the send stamp index.
    void send(uint16_t channel, uint8_t index, const std::vector<Cmd> &cmds) {
        MsgBuilder m(channel);
        for (const Cmd &c : cmds) m.add(c.cls, c.type, c.fcode, c.words);
        m.stamp(index);
        // A fatal assertion leaves only this function. The calling test or ask carries on, so a
        // failed write shows up a second time as missing answers.
        ASSERT_EQ(SUCCESS, GTL_Write(0, m.msg()));
    }
    // Sends and returns the fifo bytes of every answer message.
    std::vector<Bytes> ask(uint16_t channel, uint8_t index, const std::vector<Cmd> &cmds) {
        send(channel, index, cmds);
        exchange();
        std::vector<Bytes> out;
        // take() hands over what has arrived since the last take, so every call of ask sees only
        // its own answers. An answer must come back on the channel it was asked on; tests that
        // expect another channel use send and exchange directly.
        for (const RxMsg &r : recorder().take()) {
            EXPECT_EQ(channel, r.param2);
            out.push_back(r.fifo);
        }
        return out;
    }
};

// The steps run in order against one model and build on each other: the queries on channel 2 work
// only because the third step created that channel. In the answers a request of type 0 comes back
// as type 2 and type 1 as type 4, while type 5 gets nothing. Length counts 4 header bytes, the
// function code and the words, without the padding to a multiple of four: 4 + 2 + 2 * 2 = 10 in a
// 12-byte answer.
TEST_F(DspModel, AnswerRules) {
    struct Step {
        const char *what;
        uint16_t channel;
        uint8_t index;
        std::vector<Cmd> cmds;
        std::vector<Bytes> answers;  // host form: Length, Index, type, class, fcode, words
    } steps[] = {
        {"first channel", 0xFFFF, 1, {{6, 0, 0x0010, {0, 2, 5}}},
         {{12, 1, 2, 6, 0x10, 0, 0, 0, 0, 0, 0, 0}}},
        {"second", 0xFFFF, 2, {{6, 0, 0x0010, {0, 2, 6}}}, {{12, 2, 2, 6, 0x10, 0, 0, 0, 0, 0, 1, 0}}},
        {"third", 0xFFFF, 3, {{6, 0, 0x0010, {0, 2, 7}}}, {{12, 3, 2, 6, 0x10, 0, 0, 0, 0, 0, 2, 0}}},
        {"free 1", 0xFFFF, 4, {{6, 0, 0x0011, {0, 1}}}, {{10, 4, 2, 6, 0x11, 0, 0, 0, 0, 0, 0, 0}}},
        {"the freed id again", 0xFFFF, 5, {{6, 0, 0x0010, {0, 2, 8}}},
         {{12, 5, 2, 6, 0x10, 0, 0, 0, 0, 0, 1, 0}}},
        {"free an id not in use", 0xFFFF, 6, {{6, 0, 0x0011, {0, 77}}},
         {{10, 6, 2, 6, 0x11, 0, 0, 0, 1, 0, 0, 0}}},
        {"channel query", 2, 1, {{2, 1, 0x8000, {0}}}, {{10, 1, 4, 2, 0x00, 0x80, 0, 0, 0, 0, 0, 0}}},
        {"data indication: no answer", 2, 2, {{2, 5, 0x9402, {0, 1, 2}}}, {}},
        {"trace command of the gateway core", 0xFFFF, 7, {{0xC2, 0x74, 0x9200, {0, 3}}},
         {{10, 7, 0x79, 0xC2, 0x00, 0x92, 0, 0, 0, 0, 0, 0}}},
        {"statistics keep their type", 0xFFFF, 8, {{5, 16, 0x0000, {0}}},
         {{10, 8, 16, 5, 0, 0, 0, 0, 0, 0, 0, 0}}},
        // three answers in one frame; only the first carries the Index
        {"three commands", 2, 3, {{2, 0, 0x8001, {0, 1}}, {2, 5, 0x9402, {0}}, {2, 0, 0x8090, {0, 1, 2}}},
         {{10, 3, 2, 2, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 10, 0, 2, 2, 0x90, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.answers, ask(s.channel, s.index, s.cmds));
    }
    // Id 1 was freed and handed out again, and the refused free of 77 changed nothing, so three
    // channels remain.
    EXPECT_EQ((Words{0, 1, 2}), dsp::model().channels());
}

// With three ids in all, the loop takes 0 and 1, and then 1 is freed. The next request gets 2, the
// one after it gets 1 because nothing else is left, and the last is refused with status 1 and id
// 0. Bytes 8 and 9 of the answer are the status, bytes 10 and 11 the new id.
TEST_F(DspModel, ASettingKeepsTheLastFreedIdAside) {
    dsp::DeviceConfig cfg;
    cfg.skip_last_freed = true;
    cfg.channels = 3;
    dsp::model().configure(dsp::kDefaultMac, cfg);
    for (uint8_t i = 1; i <= 2; ++i) ask(0xFFFF, i, {{6, 0, 0x0010, {0, 2, i}}});
    ask(0xFFFF, 3, {{6, 0, 0x0011, {0, 1}}});
    auto a = ask(0xFFFF, 4, {{6, 0, 0x0010, {0, 2, 9}}});
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(2, a[0][10]) << "a new id, not the freed 1";
    a = ask(0xFFFF, 5, {{6, 0, 0x0010, {0, 2, 9}}});
    EXPECT_EQ(1, a[0][10]) << "the freed id once nothing else is free";
    a = ask(0xFFFF, 6, {{6, 0, 0x0010, {0, 2, 9}}});
    EXPECT_EQ((Bytes{12, 6, 2, 6, 0x10, 0, 0, 0, 1, 0, 0, 0}), a[0]) << "none free: status 1";
}

// ---- violations ----

// A record of the link as the library would never write it.
Bytes record(uint16_t family, uint8_t e0, uint8_t e1, uint16_t kind, const dsp::Mac &dst, uint16_t channel,
             const std::vector<Bytes> &cmds) {
    // Starts as an all-zero address, so whatever is not set below stays 0. Family, kind and
    // channel are copied in the machine's own byte order, whereas the EtherType is given as two
    // separate bytes to fix their order on the link.
    Bytes r(PAL_DSPE_ADDR_LEN, 0);
    memcpy(&r[0], &family, 2);
    r[2] = e0;
    r[3] = e1;
    memcpy(&r[8], dst.data(), 6);
    memcpy(&r[20], &kind, 2);
    memcpy(&r[22], &channel, 2);
    for (const Bytes &c : cmds) {
        // Each command is preceded by its size in two bytes, low byte first: 12 bytes give 12, 0.
        // This is the true size of the bytes that follow, independent of the Length inside the
        // command, which a case may set wrongly.
        uint16_t n = static_cast<uint16_t>(c.size());
        r.push_back(n & 0xFF);
        r.push_back(n >> 8);
        r.insert(r.end(), c.begin(), c.end());
    }
    return r;
}

TEST_F(DspModel, EveryViolationIsRecordedAndItsFrameNotAnswered) {
    // Three words with Length 10: two words count, and the third pads the command to a multiple of
    // four. The "parameter count" case keeps Length 10 but leaves out the padding word.
    const Bytes ok = dsp::socket_cmd(6, 0, 0x0100, {0, 1, 0}, 1, 10);
    const Bytes boot = dsp::socket_cmd(4, 12, 0, {0x1400}, 1);
    // Index 0 marks a command that is not the first in its frame. second_index is the same command
    // with a nonzero Index in byte 0, where this form keeps it.
    const Bytes second = dsp::socket_cmd(6, 0, 0x0101, {0, 1, 0}, 0, 10);
    const dsp::Mac dev = dsp::kDefaultMac, nobody{2, 0, 0, 0, 0, 9};
    Bytes second_index = second;
    second_index[0] = 3;
    // Every case departs from an acceptable record in one respect, because the loop demands
    // exactly one violation per record. Keep it so when adding a case, or the reported kind may
    // depend on the order of the model's checks.
    struct Case {
        const char *what;
        Bytes rec;
        dsp::Violation kind;
    } cases[] = {
        {"family", record(2, 0x88, 0x9B, 1, dev, 0xFFFF, {ok}), dsp::Violation::Family},
        {"EtherType", record(27, 0x08, 0x00, 1, dev, 0xFFFF, {ok}), dsp::Violation::EtherType},
        {"kind", record(27, 0x88, 0x9B, 2, dev, 0xFFFF, {ok}), dsp::Violation::Kind},
        {"no device", record(27, 0x88, 0x9B, 1, nobody, 0xFFFF, {ok}), dsp::Violation::Destination},
        {"broadcast", record(27, 0x88, 0x9B, 1, dsp::kBroadcast, 0xFFFF, {ok}), dsp::Violation::Destination},
        {"no command", record(27, 0x88, 0x9B, 1, dev, 0xFFFF, {}), dsp::Violation::CommandCount},
        {"12 commands", record(27, 0x88, 0x9B, 1, dev, 0xFFFF, std::vector<Bytes>(12, second)),
         dsp::Violation::CommandCount},
        {"parameter count", record(27, 0x88, 0x9B, 1, dev, 0xFFFF, {dsp::socket_cmd(6, 0, 0x0100, {0, 1}, 1, 10)}),
         dsp::Violation::ParamCount},
        {"boot Length", record(27, 0x88, 0x9B, 1, dev, 0xFFFF, {dsp::socket_cmd(4, 12, 0, {0x1400}, 1, 8)}),
         dsp::Violation::BootCommand},
        {"boot not alone", record(27, 0x88, 0x9B, 1, dev, 0xFFFF, {boot, second}), dsp::Violation::BootCommand},
        {"Index after the first", record(27, 0x88, 0x9B, 1, dev, 0xFFFF, {ok, second_index}),
         dsp::Violation::IndexAfterFirst},
        {"unknown channel", record(27, 0x88, 0x9B, 1, dev, 5, {ok}), dsp::Violation::UnknownChannel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Goes straight to the socket, since GTL_Write would build a proper record. The send
        // itself succeeds in full even for a bad record; the refusal shows only in the model's
        // list and in the absence of an answer.
        ASSERT_EQ(static_cast<long>(c.rec.size()), pal_dsp_send_record(iSockFd_g, c.rec.data(), c.rec.size()));
        exchange();
        auto v = dsp::model().take_violations();
        ASSERT_EQ(1u, v.size());
        EXPECT_EQ(c.kind, v[0].kind) << v[0].what;
        EXPECT_EQ(0u, recorder().take().size());
    }
    // the well-formed frame is answered
    Bytes good = record(27, 0x88, 0x9B, 1, dev, 0xFFFF, {ok});
    pal_dsp_send_record(iSockFd_g, good.data(), good.size());
    exchange();
    EXPECT_EQ(1u, recorder().take().size());
    // frames that reached the device are in its log, marked
    auto log = dsp::model().log();
    // The oldest entry comes from a refused case and the newest from the good frame just sent, so
    // the two ends of the log show both values of the mark.
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.front().dropped);
    EXPECT_FALSE(log.back().dropped);
}

// ---- the boot loader ----

TEST_F(DspModel, TheBootLoader) {
    // The second device begins with up = false, so it is still in its boot loader. The steps
    // depend on their order: it answers nothing until a broadcast names its MAC, and no boot
    // command once its program has started.
    const dsp::Mac dev1{0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    dsp::DeviceConfig waiting;
    waiting.up = false;
    dsp::model().configure(dev1, waiting);
    ASSERT_EQ(SUCCESS, GTL_Open(1));
    // one boot command to `to`; what came back: (channel, host-form fifo)
    auto boot = [&](const dsp::Mac &to, uint8_t fn, const Words &w, uint8_t index) {
        Bytes rec = record(27, 0x88, 0x9B, 1, to, 0xFFFF, {dsp::socket_cmd(4, fn, 0, w, index)});
        EXPECT_EQ(static_cast<long>(rec.size()), pal_dsp_send_record(iSockFd_g, rec.data(), rec.size()));
        exchange();
        std::vector<std::pair<uint16_t, Bytes>> out;
        for (const RxMsg &r : recorder().take()) out.emplace_back(r.param2, r.fifo);
        return out;
    };
    using Got = std::vector<std::pair<uint16_t, Bytes>>;
    // The bytes of dev1 packed two to a word, earlier byte high, so 0x44, 0x56 become 0x4456. The
    // last word repeats the EtherType that record writes as 0x88, 0x9B.
    const Words mac1 = {0x0011, 0x2233, 0x4456, 0, 0, 0, 0x889B};
    EXPECT_EQ(Got{}, boot(dev1, 12, {0x1400}, 1)) << "no MAC yet";
    EXPECT_EQ(Got{}, boot(dsp::kBroadcast, 27, {0x0011, 0x2233, 0x4457, 0, 0, 0, 0x889B}, 2)) << "names no device";
    EXPECT_EQ((Got{{0, {3, 0, 4, 20, 0, 0, 27, 0, 0, 0}}}), boot(dsp::kBroadcast, 27, mac1, 3));
    EXPECT_EQ((Got{{0, {4, 0, 4, 20, 0, 0, 12, 0, 0, 0}}}), boot(dev1, 12, {0x1400}, 4)) << "set-up carried";
    EXPECT_EQ((Got{{0, {5, 0, 4, 20, 0, 0, 11, 0, 0, 0}}}), boot(dev1, 11, {0x100D, 0xE344, 0x1234}, 5));
    EXPECT_EQ((Got{{0, {6, 0, 4, 20, 0, 0, 10, 0, 0, 0, 0x34, 0x12}}}), boot(dev1, 10, {0x100D, 0xE344, 0}, 6));
    EXPECT_EQ((Got{{0, {7, 0, 4, 20, 0, 0, 10, 0, 0, 0, 0, 0}}}), boot(dev1, 10, {0, 0x2000, 0}, 7)) << "never written";
    // download (the earlier byte high), read back in network order
    EXPECT_EQ((Got{{0, {8, 0, 4, 20, 0, 0, 5, 0, 0, 0}}}), boot(dev1, 5, {0, 0x1000, 3, 0xA1B2, 0xC300}, 8));
    EXPECT_EQ((Bytes{0xA1, 0xB2, 0xC3, 0}), dsp::model().memory(dev1, 0x1000, 4));
    // The address is two words, high word first, and the count is in bytes. Three bytes still come
    // back as two whole words, 0xA1B2 and 0xC300, which appear low byte first in the fifo.
    EXPECT_EQ((Got{{0, {9, 0, 4, 20, 0, 0, 4, 0, 0, 0, 0xB2, 0xA1, 0x00, 0xC3}}}), boot(dev1, 4, {0, 0x1000, 3}, 9));
    EXPECT_EQ((Got{{0, {10, 0, 4, 20, 0, 0, 4, 0, 1, 0}}}), boot(dev1, 4, {0, 0x1000, 1401}, 10)) << "too long";
    EXPECT_EQ((Got{{0, {11, 0, 4, 20, 0, 0, 16, 0, 1, 0}}}), boot(dev1, 16, {0, 0x0217}, 11)) << "a wrong sum";
    // The expected sum is that of the downloaded bytes: 0xA1 + 0xB2 + 0xC3 = 0x0216. The failed
    // try before it did not spoil the sum, so the right value is still accepted.
    EXPECT_EQ((Got{{0, {12, 0, 4, 20, 0, 0, 16, 0, 0, 0}}}), boot(dev1, 16, {0, 0x0216}, 12));
    // an injected status
    dsp::Rule r;
    r.cls = 4;
    // For a boot command the rule's type is matched against the function number, here 13. The
    // status 3 then appears in byte 8 of the answer.
    r.type = 13;
    r.status = 3;
    dsp::model().inject(r);
    EXPECT_EQ((Got{{0, {13, 0, 4, 20, 0, 0, 13, 0, 3, 0}}}), boot(dev1, 13, {0xD2DB}, 13));
    // the start, then the program's report; up from then on
    EXPECT_EQ((Got{{0, {14, 0, 4, 20, 0, 0, 6, 0, 0, 0}}, {0xFFFF, {10, 0, 0xD4, 3, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}}}),
              boot(dev1, 6, {0, 0x1000}, 14));
    EXPECT_EQ(0x1000u, dsp::model().program_start(dev1).value_or(0));
    EXPECT_EQ(Got{}, boot(dev1, 12, {0x1400}, 15)) << "a running DSP takes no boot command";
    // Device 1 now takes ordinary commands through the library, which shows that the start really
    // moved it from boot loader to running program.
    MsgBuilder m(0xFFFF);
    m.add(6, 0, 0x0100, {0, 1});
    m.stamp(16);
    ASSERT_EQ(SUCCESS, GTL_Write(1, m.msg()));
    exchange();
    EXPECT_EQ(1u, recorder().take().size());
}

// ---- injection ----

TEST_F(DspModel, InjectedAnswers) {
    using Rule = dsp::Rule;
    // Builds a default rule and lets f change it, so each table entry names only the fields that
    // matter to it.
    auto rule = [](std::function<void(Rule &)> f) {
        Rule r;
        f(r);
        return r;
    };
    const std::vector<Cmd> two = {{6, 0, 0x0100, {0, 1}}, {6, 1, 0x0022, {0}}};
    const Bytes a1 = {10, 9, 2, 6, 0x00, 0x01, 0, 0, 0, 0, 0, 0};  // answer to the first, Index 9
    const Bytes a2 = {10, 0, 4, 6, 0x22, 0x00, 0, 0, 0, 0, 0, 0};
    // Joins two answers into one frame as the receive side presents it, with four zero bytes
    // closing a message of several commands. A frame with a single answer has no such tail, which
    // is why the "first answer only" and "split" cases expect plain a1 and a2.
    auto cat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), 4, 0);
        return a;
    };
    // A rule without a function code acts on the frame as a whole, as drop, duplicate and split
    // show; one with a code alters just that answer. The first case matches nothing and gives the
    // baseline. duplicate = 1 means one extra copy, so two frames. The text case has Length 12: 8
    // bytes before the text and 4 characters.
    struct Case {
        const char *what;
        Rule rule;
        std::vector<Bytes> answers;
        uint16_t channel = 0xFFFF;
    } cases[] = {
        {"as they are", rule([](Rule &r) { r.fcode = 0x7777; }), {cat(a1, a2)}},
        {"a status word",
         rule([](Rule &r) {
             r.fcode = 0x0100;
             r.status = 5;
         }),
         {cat({10, 9, 2, 6, 0x00, 0x01, 0, 0, 5, 0, 0, 0}, a2)}},
        {"dropped", rule([](Rule &r) { r.drop = true; }), {}},
        {"twice", rule([](Rule &r) { r.duplicate = 1; }), {cat(a1, a2), cat(a1, a2)}},
        {"a chosen Index", rule([](Rule &r) { r.index = 200; }),
         {cat({10, 200, 2, 6, 0x00, 0x01, 0, 0, 0, 0, 0, 0}, a2)}},
        {"another class, type, function",
         rule([](Rule &r) {
             r.fcode = 0x0022;
             r.answer_cls = 2;
             r.answer_type = 2;
             r.answer_fcode = 0x0023;
         }),
         {cat(a1, {10, 0, 2, 2, 0x23, 0x00, 0, 0, 0, 0, 0, 0})}},
        {"the first answer only", rule([](Rule &r) { r.first_k = 1; }), {a1}},
        {"split over two frames", rule([](Rule &r) { r.split = 1; }), {a1, a2}},
        {"a text from byte 8",
         rule([](Rule &r) {
             r.fcode = 0x0022;
             r.payload = dsp::text_bytes("V1.2");
         }),
         {cat(a1, {12, 0, 4, 6, 0x22, 0x00, 0, 0, 'V', '1', '.', '2'})}},
        {"another channel", rule([](Rule &r) { r.answer_channel = 2; }), {cat(a1, a2)}, 2},
    };
    // Must equal the Index typed into a1 and the expected answers.
    uint8_t index = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rule of the previous case may still be waiting, as the one for 0x7777 never matches,
        // so it is removed before the next is added.
        dsp::model().clear_rules();
        dsp::model().inject(c.rule);
        send(0xFFFF, index, two);
        exchange();
        auto rx = recorder().take();
        std::vector<Bytes> got;
        for (const RxMsg &r : rx) {
            got.push_back(r.fifo);
            EXPECT_EQ(c.channel, r.param2);
        }
        EXPECT_EQ(c.answers, got);
    }
}

TEST_F(DspModel, StaleIndexWithheldAnswersAndIndications) {
    // a retransmitted answer carries the channel's previous Index
    ask(0xFFFF, 10, {{6, 0, 0x0100, {0, 1}}});
    dsp::Rule r;
    r.stale_index = true;
    dsp::model().inject(r);
    auto a = ask(0xFFFF, 11, {{6, 0, 0x0100, {0, 1}}});
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(10, a[0][1]);

    // withheld until released, in order; rules by channel
    ask(0xFFFF, 1, {{6, 0, 0x0010, {0, 2, 1}}});
    r = {};
    r.channel = 0;
    r.withhold = true;
    // Lets the one rule hold back both sends on channel 0. The supervisor's command is on 0xFFFF
    // and is not touched by it.
    r.times = -1;
    dsp::model().inject(r);
    send(0, 1, {{2, 0, 0x8000, {0, 0}}});
    send(0, 2, {{2, 0, 0x8001, {0, 0}}});
    send(0xFFFF, 12, {{6, 0, 0x0100, {0, 1}}});
    exchange();
    auto rx = recorder().take();
    ASSERT_EQ(1u, rx.size()) << "only the supervisor's answer";
    EXPECT_EQ(2u, dsp::model().withheld());
    dsp::model().release();
    // release() alone delivers nothing to the recorder; the answers still have to be passed
    // through the receive side.
    exchange();
    rx = recorder().take();
    ASSERT_EQ(2u, rx.size());
    EXPECT_EQ(1, rx[0].fifo[1]);
    EXPECT_EQ(2, rx[1].fifo[1]);
    EXPECT_EQ(0, rx[1].param2);

    // indications of any class, type and function
    dsp::model().indicate(dsp::kDefaultMac, 0, 2, 0x75, 0x0000, {0, 0x1234});
    dsp::model().indicate(dsp::kDefaultMac, 0, 2, 3, 0x800D, {0, 0x20, 1, 2, 3});
    exchange();
    rx = recorder().take();
    ASSERT_EQ(2u, rx.size());
    // An indication has Index 0, as it answers no command. Two words give Length 10 and two bytes
    // of padding; the five words of the next one give 4 + 2 + 10 = 16, which needs none.
    EXPECT_EQ((Bytes{10, 0, 0x75, 2, 0, 0, 0, 0, 0x34, 0x12, 0, 0}), rx[0].fifo);
    EXPECT_EQ((Bytes{16, 0, 3, 2, 0x0D, 0x80, 0, 0, 0x20, 0, 1, 0, 2, 0, 3, 0}), rx[1].fifo);
}

TEST_F(DspModel, StepModeQueuesHundredsOfFramesAndKeepsTheirOrder) {
    // The Index runs from 1 to 255 and wraps to 1, skipping 0: i = 254 gives 255 and i = 255 gives
    // 1.
    for (int i = 0; i < 300; ++i) send(0xFFFF, static_cast<uint8_t>(i % 255 + 1), {{6, 0, 0x0100, {0, 1}}});
    EXPECT_EQ(300u, dsp::model().pump());
    // Each pass that returns 1 has taken one frame, so the count of passes must match the 300
    // frames pumped.
    size_t got = 0;
    while (TETH_RcvPass(0) == 1) ++got;
    EXPECT_EQ(300u, got);
    EXPECT_EQ(300u, recorder().take().size());

    // more answers than a small pair holds: the rest wait in the model, in order
    ASSERT_EQ(SUCCESS, GTL_Shutdown());
    dspmodel_config small{0, 4096};
    ASSERT_EQ(0, dspmodel_start(&small));
    start();
    constexpr int kFrames = 600;
    for (int i = 0; i < kFrames; ++i) {
        send(0xFFFF, static_cast<uint8_t>(i % 255 + 1), {{6, 0, 0x0100, {0, 1}}});
        // Commands are handled in groups of eight while nothing is received, so answers pile up
        // beyond what the pair can hold. As 600 is a multiple of 8, the last pump follows the last
        // send.
        if (i % 8 == 7) dsp::model().pump();
    }
    exchange();
    auto rx = recorder().take();
    ASSERT_EQ(static_cast<size_t>(kFrames), rx.size());
    // Checks the order as well as the number: each answer must carry the Index its command was
    // sent with, by the same formula as above.
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(i % 255 + 1, rx[i].fifo[1]) << "answer " << i;
}

}  // namespace
