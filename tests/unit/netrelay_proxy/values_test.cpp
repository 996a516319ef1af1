// The text routines and the proxies' value tables: methods, timers,
// causes, TCP states, counter slots, load weights, address readers and
// the wall clock.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "netrelay/proxy.h"
#include "platform/kernel/kf_host.h"

namespace {

TEST(ProxyValues, MethodsTimersAndCauses) {
    struct Row {
        u32 code;
        const char *name;
        u32 ticks;
        u32 cause;
    };
    const Row rows[] = {
        {10000, "ACK", 1800, 3},      {10001, "BYE", 13000, 4},      {10002, "CANCEL", 13000, 5},
        {10003, "INVITE", 6600, 6},   {10004, "INFO", 1800, 8},      {10005, "MESSAGE", 1800, 9},
        {10006, "NOTIFY", 1800, 10},  {10007, "OPTIONS", 1800, 11},  {10008, "PRACK", 1800, 12},
        {10009, "REGISTER", 1800, 7}, {10010, "REFER", 1800, 13},    {10011, "SUBSCRIBE", 1800, 14},
        {10012, "UPDATE", 1800, 15},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(r.name, _sip_string_req(r.code));
        EXPECT_EQ(r.code, _sip_req_string(r.name, strlen(r.name)));
        const std::string line = std::string(r.name) + " sip:a@b SIP/2.0";
        EXPECT_EQ(r.code, _sip_req_string(line.data(), line.size()));
        EXPECT_EQ(r.ticks, prx_timer_val(r.code));
        EXPECT_EQ(r.cause, prx_cause_val(r.code));
        EXPECT_EQ(0u, _sip_req_string(r.name, strlen(r.name) - 1));
    }
    for (u32 other : {0u, 200u, 9999u, 10013u}) {
        EXPECT_EQ(0u, prx_timer_val(other));
        EXPECT_EQ(0u, prx_cause_val(other));
    }
    // Names that share their first letter, and what is not a method.
    struct Text {
        const char *text;
        u32 code;
    } texts[] = {{"INFO sip:x", SIP_INFO}, {"INVITEX", SIP_INVITE}, {"REFER", SIP_REFER},
                 {"REGISTER", SIP_REGISTER}, {"invite", 0},         {"IN;VITE", 0},
                 {"INV\rITE", 0},            {"", 0},               {"HELLO", 0},
                 {"RE%47ISTER", 0}};
    for (const Text &t : texts) EXPECT_EQ(t.code, _sip_req_string(t.text, strlen(t.text))) << t.text;

    // Other codes are formatted into one buffer the next call overwrites.
    EXPECT_STREQ("resp_200", _sip_string_req(200));
    const char *first = _sip_string_req(486);
    EXPECT_EQ(first, _sip_string_req(180));
    EXPECT_STREQ("resp_180", first);
    EXPECT_STREQ("resp_-1", _sip_string_req(0xFFFFFFFF));

    const char *causes[] = {"unknown", "closed call", "registry", "ack",   "bye",   "cancel",
                            "invite",  "register",    "info",     "message", "notify", "options",
                            "prack",   "refer",       "subscribe", "update", "block", "unknown"};
    for (u32 c = 0; c < 18; c++) EXPECT_STREQ(causes[c], prx_cause_string(c)) << c;
    EXPECT_STREQ("unknown", prx_cause_string(0xFFFFFFFF));
}

TEST(ProxyValues, TcpStatesAndTheirTimers) {
    struct Row {
        const char *word;
        u32 ticks;
    } rows[] = {{"none", 0},         {"syn_local", 2000},    {"syn_remote", 2000},       {"syn+_local", 2000},
                {"syn+_remote", 2000}, {"established_local", 0}, {"established_remote", 0}, {"data_local", 0},
                {"data_remote", 0},  {"fin_local", 1400},    {"fin_remote", 1400},       {"finished", 1000},
                {"reset", 800},      {"block", 600},         {"unknown", 0}};
    for (u32 s = 0; s < 15; s++) {
        EXPECT_STREQ(rows[s].word, prx_tcpcause_string(s)) << s;
        EXPECT_EQ(rows[s].ticks, prx_tcptmr_duration(s)) << s;
    }
    EXPECT_STREQ("unknown", prx_tcpcause_string(0xFFFFFFFF));
}

TEST(ProxyValues, CounterSlots) {
    struct Row {
        u32 line;
        unsigned slot;
    } rows[] = {{100, 0}, {180, 80}, {699, 599}, {10000, 600}, {10003, 603}, {10012, 612},
                {99, 613}, {700, 613}, {0, 613},  {9999, 613},  {10013, 613}};
    for (const Row &r : rows) EXPECT_EQ(r.slot, prx_msgstat_index(r.line)) << r.line;
}

TEST(ProxyValues, ElfHash) {
    EXPECT_EQ(0x077905a6u, ELFHash("printf", 6));
    EXPECT_EQ(0x0006cf04u, ELFHash("exit", 4));
    EXPECT_EQ(0u, ELFHash("", 0));
    EXPECT_EQ(0u, ELFHash("printf", 0));
}

TEST(ProxyValues, LoadWeights) {
    struct Row {
        u32 active, max;
        int digits;
        u32 weight;
    } rows[] = {
        {0, 8, 5, 0},           {3, 8, 5, 3 * 12500},     {1, 3, 5, 33333},    {8, 8, 5, 100000},
        {1, 0, 5, 0xFFFFFFFF},  {0, 0, 5, 0xFFFFFFFF},    {5, 200000, 5, 0},   {2, 7, 2, 28},
    };
    for (const Row &r : rows) EXPECT_EQ(r.weight, prx_loadval(r.active, r.max, r.digits)) << r.active << "/" << r.max;
}

TEST(ProxyValues, AddressReaders) {
    struct Ip {
        const char *text;
        int rc;
        u32 out;
    } ips[] = {{"10.1.2.3", 0, 0x0A010203},     {"192.168.300.1", 0, 0xC0A82C01}, {"256.1.1.1", 0, 0x00010101},
               {"1.2.3.4.5", 0, 0x01020304},    {"10.1.2", -1, 0x5A5A5A5A},      {"", -1, 0x5A5A5A5A},
               {"...", 0, 0},                   {"7.8.9.10\r\n", 0, 0x0708090A}};
    for (const Ip &c : ips) {
        u32 out = 0x5A5A5A5A;
        EXPECT_EQ(c.rc, prx_inet_addr(c.text, &out)) << c.text;
        EXPECT_EQ(c.out, out) << c.text;
    }
    struct Mac {
        const char *text;
        int rc;
        std::vector<u8> out;
    } macs[] = {{"02:10:10:10:00:64", 0, {0x02, 0x10, 0x10, 0x10, 0x00, 0x64}},
                {"2:a:B:ff:100:0", 0, {0x02, 0x0a, 0x0b, 0xff, 0x00, 0x00}},
                {"02:10:10:10:00", -1, {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a}},
                {"02-10-10-10-00-64", -1, {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a}}};
    for (const Mac &c : macs) {
        std::vector<u8> out(6, 0x5a);
        EXPECT_EQ(c.rc, prx_inethw_addr(c.text, out.data())) << c.text;
        EXPECT_EQ(c.out, out) << c.text;
    }
    // The bounded copy they read: cut at the room and the line end.
    char buf[16];
    const char text[] = "10.20.30.40\r\nhwaddr: x";
    EXPECT_EQ(11u, prx_linecpy(buf, sizeof buf, text, sizeof text - 1));
    EXPECT_STREQ("10.20.30.40", buf);
    EXPECT_EQ(5u, prx_linecpy(buf, 6, text, sizeof text - 1));
    EXPECT_STREQ("10.20", buf);
    EXPECT_EQ(3u, prx_linecpy(buf, sizeof buf, "10.20", 3));
    EXPECT_STREQ("10.", buf);
    EXPECT_EQ(2u, prx_linecpy(buf, sizeof buf, "ab\ncd", 5));
    EXPECT_EQ(0u, prx_linecpy(buf, 0, "ab", 2));
}

TEST(ProxyValues, BoundedTextRoutines) {
    const char text[] = "abcabd;tag=x\r\n";
    EXPECT_EQ(text + 3, _memstr(text, 14, "abd"));
    EXPECT_EQ(text, _memstr(text, 14, ""));
    EXPECT_EQ(nullptr, _memstr(text, 5, "abd"));  // would end past the length
    EXPECT_EQ(text + 3, _memstr(text, 6, "abd"));
    EXPECT_EQ(text + 12, _memstr2(text, 14, "\r\n"));
    EXPECT_EQ(nullptr, _memstr2(text, 0, "a"));

    struct Cmp {
        const char *text;
        const char *pattern;
        int rc;
    } cmps[] = {{"INVITE sip", "INVITE", 0}, {"INVITX", "INVITE", 1},  {"INV", "INVITE", -1},
                {"IN;ITE", "INVITE", 4},     {"IN\rITE", "INVITE", 4}, {"XNVITE", "INVITE", 6}};
    for (const Cmp &c : cmps) EXPECT_EQ(c.rc, _linestrcmp(c.text, strlen(c.text), c.pattern)) << c.text;

    struct Num {
        const char *text;
        int field;
        u32 v;
    } nums[] = {{"SIP/2.0 180 Ringing", 2, 180}, {"123", 1, 123},          {"SIP/2.0  180", 2, 0},
                {"a 12", 2, 0},                  {"a x12", 2, 0},          {"a 12x3", 2, 12},
                {"a b 456", 3, 456},             {"a 99999999999", 2, 0xFFFFFFFF}, {"nospace", 2, 0}};
    for (const Num &n : nums) EXPECT_EQ(n.v, _lineatoul(n.text, strlen(n.text), n.field)) << n.text;

    char out[8] = {};
    EXPECT_EQ(3u, _memcpy(out, "abc;def", 7));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ(2u, _memcpy(out, "xy\rz", 4));
    EXPECT_EQ(4u, _memcpy(out, "12345678", 4));
}

class ProxyClock : public ::testing::Test {
protected:
    void TearDown() override {
        kf_tod_real();
        kf_set_soc_diff_time(0);
    }
};

// The breakdown against the C library's gmtime, a second reading of the
// calendar.
TEST_F(ProxyClock, BreaksTheWallClockDownAsUtc) {
    struct Row {
        long tod, diff;
    } rows[] = {
        {0, 0},           {951782400, 0},  {951868800 - 1, 0}, {4107542400, 0},     {1700000000, 3600},
        {2147483647, 1},  {0, -1},         {86400 * 365, -86400L * 366 * 400}, {1234567890, 978307200},
    };
    for (const Row &r : rows) {
        kf_tod_set(r.tod, 999999);
        kf_set_soc_diff_time(r.diff);
        rtc_time got;
        memset(&got, 0x5a, sizeof got);
        prx_getrtc(&got);
        time_t t = time_t(r.tod + r.diff);
        struct tm want;
        ASSERT_NE(nullptr, gmtime_r(&t, &want));
        SCOPED_TRACE(std::to_string(r.tod) + std::to_string(r.diff));
        EXPECT_EQ(want.tm_sec, got.tm_sec);
        EXPECT_EQ(want.tm_min, got.tm_min);
        EXPECT_EQ(want.tm_hour, got.tm_hour);
        EXPECT_EQ(want.tm_mday, got.tm_mday);
        EXPECT_EQ(want.tm_mon, got.tm_mon);
        EXPECT_EQ(want.tm_year, got.tm_year);
        EXPECT_EQ(want.tm_wday, got.tm_wday);
        EXPECT_EQ(want.tm_yday, got.tm_yday);
        EXPECT_EQ(0, got.tm_isdst);
    }
}

// Every day of four centuries, one second before midnight.
TEST_F(ProxyClock, EveryDayOfFourCenturies) {
    for (long day = -146097; day < 146097; day++) {
        long t = day * 86400 + 86399;
        kf_tod_set(t, 0);
        rtc_time got;
        prx_getrtc(&got);
        time_t tt = time_t(t);
        struct tm want;
        gmtime_r(&tt, &want);
        ASSERT_TRUE(want.tm_mday == got.tm_mday && want.tm_mon == got.tm_mon && want.tm_year == got.tm_year &&
                    want.tm_wday == got.tm_wday && want.tm_yday == got.tm_yday && got.tm_hour == 23 &&
                    got.tm_min == 59 && got.tm_sec == 59)
            << "day " << day;
    }
}

}  // namespace
