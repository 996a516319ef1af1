// The web application's callbacks against the store, the boot-environment
// model, the fault log and the gateway-core doubles: page variables, form
// posts, the web password and the fault-log page.
#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "isdn/lapd/lapd.h"
#include "isdn/layer1/pril1.h"
#include "services/config_keys.h"
#include "services/config_store.h"
#include "tests/support/config_store_reset.h"
#include "tests/unit/web/web_fixture.h"
#include "web/app/web_app.h"
#include "web/app/web_pages.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Runs the real page and post callbacks on an emptied store with known line states. Posts are
// handed over as the engine would do it, and results are read back from the store, the boot
// variables or the traces.
class WebApp : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        // Virtual time makes the hold after a wrong password exact: it passes only through
        // Advance.
        pal_clock_set_virtual(1, 1'000'000'000ull);
        // Whatever an earlier test left in memory is dropped before the store is opened and
        // emptied, so the positions counted by CFGPARAMNAME start from nothing.
        tg_test_forget_config_store();
        ConfigParamInit();
        ConfigClearAll();
        // PageVariables expects the texts for exactly these values, for example "Multiple Frame
        // Established" for 7 and "3" for the board issue.
        PRIL1_state.store(F1);
        T_PX_LAPD_state[0].store(7);
        g_oBoardIssue = 3;
        snprintf(sysupstring, sizeof sysupstring, "10:20:30, Apr 2(Sat) 2011");
        // Noted misses outlive a test, and every test starts at the same virtual time. Without
        // this, a miss from one test could hold back the same peer in the next.
        webapp::ForgetMisses();
        traces_.Clear();
    }
    void TearDown() override {
        PRIL1_state.store(0);
        T_PX_LAPD_state[0].store(0);
        // The virtual clock and the line states are shared by the whole process, so they are put
        // back before the base class finishes.
        pal_clock_set_virtual(0, 0);
        WebBoard::TearDown();
    }

    std::string Var(const char *name) {
        HttpSubstVar v;
        v.pchVarName = name;
        memset(v.achValue, 'x', sizeof v.achValue);  // nothing left over shows
        // The callback reports 1 even for a name it doesn't know; such a name just gives an empty
        // text.
        EXPECT_EQ(1, DefaultWebSubstCallback(&v)) << name;
        return v.achValue;
    }

    struct Answer {
        int result;
        std::string redirect;
        int file;
    };
    // A post's fields from a peer (IPv4 text), as the engine hands them on.
    Answer Post(const Fields &fields, const char *peer = "192.0.2.7") {
        // The post variables take writable character pointers, so the fields are copied. The
        // pointers are taken in a second loop, after both vectors have stopped growing, because
        // growth can move short strings and leave earlier pointers dangling.
        std::vector<std::string> names, values;
        for (const auto &f : fields) {
            names.push_back(f.first);
            values.push_back(f.second);
        }
        HttpPostVars vars{};
        vars.iNumVars = static_cast<int>(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) vars.axVars[i] = {names[i].data(), values[i].data()};
        HttpSocket s{};
        // -1 stands for no file. A callback that has a page to send puts an open descriptor here.
        s.iFile = -1;
        s.dwPeerAddress = ntohl(inet_addr(peer));
        // A braced list is evaluated from left to right, so the callback has run before the
        // redirect and the descriptor are read. Changing the order of Answer's members would break
        // this.
        Answer a{DefaultWebPostCallback(&s, &vars), vars.achRedirectPage, s.iFile};
        // Closed at once, so the file number in the answer only tells that a descriptor was given
        // and can't be read from.
        if (s.iFile >= 0) close(s.iFile);
        return a;
    }

    // The committed store, as the next start reads it.
    std::string Stored(const char *key) {
        // Dropping the copy in memory first means that a change which was never committed shows up
        // as missing.
        tg_test_forget_config_store();
        char v[webapp::kConfigRoom];
        return ConfigGetParam(key, v, sizeof v) == CONFIG_OK ? std::string(v) : "<none>";
    }
    void Set(const char *key, const std::string &value) { ASSERT_EQ(CONFIG_OK, ConfigSetParam(key, value.c_str())); }
    void SetEnv(const char *name, const char *value) { ASSERT_EQ(0, setbootenv(name, value)); }
    void Advance(uint64_t ms) { pal_clock_advance(ms * 1'000'000ull); }
};

// What layer 3's text holds for channels first..last, each in state U<s>.
std::string L3Lines(int first, int last) {
    std::string t;
    for (int ch = first; ch <= last; ++ch) {
        char line[32];
        // The state is read at the time of the call, so the text describes the channels as they
        // are then, not as they are later. A range whose end is below its start gives an empty
        // text.
        snprintf(line, sizeof line, "Line %02d : U%d<BR>", ch, isdn_test::CallState(ch));
        t += line;
    }
    return t;
}

TEST_F(WebApp, PageVariables) {
    isdn_test::SetCallState(1, 10);
    isdn_test::SetCallState(23, 7);
    Set("IF0IPADDRESS", "10.1.1.5");
    // The password record is the second key in the store. CFGPARAMNAME2 therefore gives its name,
    // while asking for "$PWVAL" itself gives an empty text: the record is listed but its value is
    // withheld.
    Set("$PWVAL", "59804");
    const struct {
        const char *name, *value;
    } cases[] = {
        {".PASSWORD", "Y"},
        {"APPSWVERSION", ""},
        {"ROMAVERSION", ""},
        {"ROMBVERSION", ""},
        {"ROMATYPE", ""},
        {"ROMBTYPE", ""},
        {"MAC", ""},
        {"SYSUPTIME", "10:20:30, Apr 2(Sat) 2011"},
        {"IF0CONNSTATUS", "Up"},
        {"SWREVISION", "4.0Vq - 02 APR 2011"},
        {"BOOTVER", "TG-PRI rev.A"},
        {"BDISSUE", "3"},
        {"UTILNAME", "GTRM"},
        {"GWPORTTYPE", "GTRM"},
        {"GWLINETYPE", "ISDN"},
        {"L1STATE", "State : F1 - Operational state"},
        {"L2STATE", "State : Multiple Frame Established"},
        {"L3STATELINEA",
         "Line 01 : U10<BR>Line 02 : U0<BR>Line 03 : U0<BR>Line 04 : U0<BR>Line 05 : U0<BR>"
         "Line 06 : U0<BR>Line 07 : U0<BR>Line 08 : U0<BR>Line 09 : U0<BR>Line 10 : U0<BR>"},
        {"IF0IPADDRESS", "10.1.1.5"},
        {"IF0IPGATEWAY", ""},
        {"$PWVAL", ""},
        {"CFGPARAMNAME", ""},
        {"CFGPARAMNAME2", "$PWVAL"},
        {"CFGPARAMNAME3", ""},
        {"CFGPARAMNAME0", ""},
        {"CFGPARAMNAME1x", ""},
        {"l1state", ""},
    };
    // Among the rows that must come out empty are index 0, an index with a letter behind it and a
    // name in lower case, so indexes start at one, must be whole numbers, and names match by case.
    for (const auto &c : cases) EXPECT_EQ(c.value, Var(c.name)) << c.name;
    EXPECT_TRUE(traces_.Has("THIS GW IS 1\r\n"));
    EXPECT_TRUE(traces_.Has("THIS GW IS ISDN\r\n"));

    // An empty record counts as no password, so the "Y" goes away.
    Set("$PWVAL", "");
    EXPECT_EQ("", Var(".PASSWORD"));
    SetEnv("board_version", "");
    EXPECT_EQ("N/A", Var("BOOTVER"));
}

// Keys come back in the order they were first set, and an index past the last one gives an empty
// text instead of an error.
TEST_F(WebApp, CfgParamNameCountsTheStoreFromOne) {
    for (const char *k : {"IPMODE", "HCUPIPADDRESS", "IF0VLANTAG", "BTENABLE"}) Set(k, "1");
    EXPECT_EQ("IPMODE", Var("CFGPARAMNAME1"));
    EXPECT_EQ("IF0VLANTAG", Var("CFGPARAMNAME3"));
    EXPECT_EQ("BTENABLE", Var("CFGPARAMNAME4"));
    EXPECT_EQ("", Var("CFGPARAMNAME5"));
}

TEST_F(WebApp, LineStatesByBoardKindAndLineMode) {
    // The states have to be set before the table below, because L3Lines reads them while the table
    // is being built. Channel 21 gets 21 % 4 = 1.
    for (int ch = 11; ch <= 30; ++ch) isdn_test::SetCallState(ch, static_cast<uint8_t>(ch % 4));
    const struct {
        int kind;
        const char *mode;
        std::string b, c, line_type;
    } cases[] = {
        {1, "PRI(EU)", L3Lines(11, 20), L3Lines(21, 30), "ISDN"},
        {1, "PRI(US)", L3Lines(11, 20), L3Lines(21, 23), "ISDN"},
        {4, "PRI(EU)", "", "", "ISDN"},
        {2, "PRI(EU)", "", "", "NOT_ISDN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.mode);
        // Kind 1 shows the line states, up to channel 30 in the EU mode and 23 in the US mode.
        // Kind 4 still counts as ISDN but shows none, and kind 2 is not ISDN at all.
        ISDN_Board_ID_Type = static_cast<uint8_t>(c.kind);
        snprintf(g_ISDN_MODE_NAME, sizeof g_ISDN_MODE_NAME, "%s", c.mode);
        EXPECT_EQ(c.b, Var("L3STATELINEB"));
        EXPECT_EQ(c.c, Var("L3STATELINEC"));
        EXPECT_EQ(c.line_type, Var("GWLINETYPE"));
        EXPECT_TRUE(traces_.Has("THIS GW IS " + c.line_type + "\r\n"));
    }
    // The table's expectations come from the same helper, so its output is compared once with a
    // text written out in full.
    EXPECT_EQ("Line 21 : U1<BR>Line 22 : U2<BR>Line 23 : U3<BR>", L3Lines(21, 23)) << "the expectation's own form";
}

TEST_F(WebApp, OutsideTextIsEscapedAndCutAtAWholeEntity) {
    Set("NOTE", "<script>alert('x')&\"</script>");
    // Key names are outside text as well: a key can be set with markup in its name, and the page
    // prints that name.
    Set("<script>k", "v");
    SetEnv("board_version", "1.0<b>");
    EXPECT_EQ("&lt;script&gt;alert(&#39;x&#39;)&amp;&quot;&lt;/script&gt;", Var("NOTE"));
    EXPECT_EQ("&lt;script&gt;k", Var("CFGPARAMNAME2"));
    EXPECT_EQ("1.0&lt;b&gt;", Var("BOOTVER"));
    Set("LONG", std::string(99, 'v'));
    EXPECT_EQ(std::string(99, 'v'), Var("LONG")) << "the longest value the store holds";
    // 1 + 33 * 6 = 199 characters fill the value; the 34th quote would not fit whole
    Set("QUOTES", std::string("a").append(40, '"'));
    // Cutting inside an entity would leave a broken "&quo" on the page, so the expected value ends
    // after the last whole one.
    std::string want = "a";
    for (int i = 0; i < 33; ++i) want += "&quot;";
    EXPECT_EQ(want, Var("QUOTES"));
    // the state texts keep their markup
    EXPECT_NE(std::string::npos, Var("L3STATELINEA").find("<BR>"));
}

TEST_F(WebApp, PostsIntoTheStoreAndTheBootEnvironment) {
    // 99 characters is the longest value a post may store, and 100 is the first length refused.
    const std::string v99(99, 'n'), v100(100, 'n');
    const struct {
        const char *what;
        Fields fields;
        std::vector<std::pair<const char *, std::string>> store;  // committed keys
        std::vector<std::pair<const char *, std::string>> env;    // boot variables
        std::string redirect;
    } cases[] = {
        {"address and redirect",
         {{"IF0IPADDRESS", "10.1.1.5"}, {"REDIRECT", "ip.htm"}},
         {{"IF0IPADDRESS", "10.1.1.5"}},
         {{"ipaddr", "10.1.1.5"}},
         "ip.htm"},
        {"gateway and netmask",
         {{"IF0IPGATEWAY", "10.1.1.254"}, {"IF0IPNETMASK", "255.255.0.0"}},
         {{"IF0IPGATEWAY", "10.1.1.254"}, {"IF0IPNETMASK", "255.255.0.0"}},
         {{"gatewayip", "10.1.1.254"}, {"netmask", "255.255.0.0"}},
         "index.htm"},
        {"DHCP clears the boot loader's network",
         {{"IF0DHCP", "DHCP"}},
         {{"IF0DHCP", "DHCP"}},
         {{"ipaddr", "0.0.0.0"}, {"netmask", "0.0.0.0"}, {"gatewayip", "0.0.0.0"}, {"serverip", "0.0.0.0"}},
         "index.htm"},
        {"fixed addressing: the fixed boot server (none set)",
         {{"IF0DHCP", "FIXED"}},
         {{"IF0DHCP", "FIXED"}},
         {{"ipaddr", "10.10.10.100"}, {"serverip", "0.0.0.0"}},
         "index.htm"},
        {"fixed addressing: the fixed boot server",
         {{"BOOTSERVER_FIXED", "10.10.10.9"}, {"IF0DHCP", "FIXED"}},
         {{"IF0DHCP", "FIXED"}},
         {{"serverip", "10.10.10.9"}},
         "index.htm"},
        {"bad and all-ones addresses: neither stored nor in the boot environment, the walk goes on",
         {{"IF0IPADDRESS", "10.1.1"}, {"IF0IPGATEWAY", "255.255.255.255"}, {"IF0IPNETMASK", "mask"},
          {"IF0IPADDRESS", " 10.1.1.5"}, {"NOTE", "after"}},
         {{"IF0IPADDRESS", "<none>"}, {"IF0IPGATEWAY", "<none>"}, {"IF0IPNETMASK", "<none>"}, {"NOTE", "after"}},
         {{"ipaddr", "10.10.10.100"}, {"gatewayip", "10.10.10.1"}, {"netmask", "255.255.255.0"}},
         "index.htm"},
        {"100 characters are refused, 99 taken",
         {{"NOTE", v99}, {"NOTE2", v100}, {"IF0DHCP", v100}},
         {{"NOTE", v99}, {"NOTE2", "<none>"}, {"IF0DHCP", "<none>"}},
         {{"serverip", "10.10.10.10"}},
         "index.htm"},
        {"an empty value removes a key; .REDIRECT cut at 199",
         {{"IPMODE", "LOCAL"}, {"IPMODE", ""}, {".REDIRECT", std::string(250, 'p')}},
         {{"IPMODE", "<none>"}},
         {},
         std::string(199, 'p')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ConfigClearAll();
        hw::bootenv_model()->store(hw::BootEnvModel::defaults());
        Answer a = Post(c.fields);
        EXPECT_EQ(0, a.result);
        EXPECT_EQ(c.redirect, a.redirect);
        for (const auto &k : c.store) EXPECT_EQ(k.second, Stored(k.first)) << k.first;
        for (const auto &e : c.env) EXPECT_EQ(e.second, Env(e.first)) << e.first;
    }
    // The traces are not cleared between cases, so these lines may come from any of the posts
    // above.
    EXPECT_TRUE(traces_.Has("ipaddr : 10.1.1.5 \n"));
    EXPECT_TRUE(traces_.Has("gatewayip : 10.1.1.254 \n"));
    EXPECT_TRUE(traces_.Has("netmask : 255.255.0.0 \n"));
    EXPECT_TRUE(traces_.Has("DefaultWebPostCallback [IF0IPGATEWAY] is not a usable address, ignored\r\n"));
    EXPECT_TRUE(traces_.Has("DefaultWebPostCallback [IF0IPADDRESS]=>10.1.1.5\r\n"));
}

// The new form's hash, worked out by Python's hashlib from the stored salt.
std::string PythonHash(const std::string &password, const std::string &salt_b64) {
    std::string out;
    // The record stores base64 without its padding, which the script puts back before decoding: a
    // salt of 22 characters gets two "=" signs. The hash is printed without padding so that it can
    // be compared with the record directly.
    EXPECT_EQ(0, tg_test::RunTool({"/usr/bin/python3", "-c",
                                   "import base64,hashlib,sys\n"
                                   "s=base64.b64decode(sys.argv[2]+'='*(-len(sys.argv[2])%4))\n"
                                   "h=hashlib.pbkdf2_hmac('sha256',sys.argv[1].encode(),s,100000)\n"
                                   "print(base64.b64encode(h).decode().rstrip('='),end='')",
                                   password, salt_b64},
                                  &out));
    return out;
}

TEST_F(WebApp, NewPasswordStoresASaltedSlowHashAndTurnsTheLoginOn) {
    // A new password ends the handling of the post, so the field after it is not stored.
    Answer a = Post({{"NEWPASSWORD", "secret"}, {"NOTE", "not processed"}});
    EXPECT_EQ(HTTP_POST_AUTH_ON, a.result);
    const std::string rec = Stored("$PWVAL");
    // 27 characters of prefix, 22 of salt, one "$" and 43 of hash make 93. In bytes, the salt is
    // 16 and the hash 32.
    ASSERT_EQ(93u, rec.size()) << rec;
    ASSERT_EQ(0u, rec.find("65536$pbkdf2-sha256$100000$")) << rec;
    const std::string salt = rec.substr(27, 22), hash = rec.substr(50);
    EXPECT_EQ('$', rec[49]);
    EXPECT_EQ(PythonHash("secret", salt), hash);
    EXPECT_EQ("<none>", Stored("NOTE"));
    // A CRC-16 goes no higher than 65535, so code that reads the record as a number can't match it
    // with any password.
    EXPECT_EQ(65536, atoi(rec.c_str())) << "what a reader of the old form takes: no CRC-16";

    // another salt each time
    Post({{"NEWPASSWORD", "secret"}});
    // The password is the same, so only the salt can make the two records differ.
    EXPECT_NE(rec, Stored("$PWVAL"));

    // Each attempt comes from a peer of its own, because a miss holds its peer back and would
    // spoil the next result.
    EXPECT_EQ(HTTP_POST_AUTHENTICATE, Post({{".PASSWORD", "secret"}}, "192.0.2.8").result);
    EXPECT_EQ(0, Post({{".PASSWORD", "Secret"}}, "192.0.2.9").result);
    // "P0z" has the same CRC-16 as "secret", so it would pass under the old form but not against
    // the hash.
    EXPECT_EQ(0, Post({{".PASSWORD", "P0z"}}, "192.0.2.10").result) << "the old form's twin";
    EXPECT_TRUE(traces_.Has("password did not match\r\n"));

    a = Post({{"NEWPASSWORD", ""}, {"NOTE", "not processed"}});
    EXPECT_EQ(HTTP_POST_AUTH_OFF, a.result);
    EXPECT_EQ("<none>", Stored("$PWVAL"));
    EXPECT_EQ(0, Post({{".PASSWORD", ""}}, "192.0.2.11").result);
    // The two misses are "Secret" and "P0z". The attempt after the password was removed fails
    // without this line.
    EXPECT_EQ(2, traces_.Count("password did not match\r\n")) << "none without a web password";
}

TEST_F(WebApp, PasswordRecords) {
    // These two equalities carry the rows below. The other spellings are the same number: 0xE99C
    // and octal 0164634 are both 59804.
    ASSERT_EQ(59804, EccCrc16(0, "secret", 6));
    ASSERT_EQ(59804, EccCrc16(0, "P0z", 3));
    const struct {
        const char *what, *record, *typed;
        int result;
    } cases[] = {
        {"old form, its password", "59804", "secret", HTTP_POST_AUTHENTICATE},
        {"old form, hexadecimal", "0xE99C", "secret", HTTP_POST_AUTHENTICATE},
        {"old form, octal", "0164634", "secret", HTTP_POST_AUTHENTICATE},
        {"old form, a text of the same CRC still passes while it stands", "59804", "P0z", HTTP_POST_AUTHENTICATE},
        {"old form, another text", "59804", "secreT", 0},
        {"old form of the empty password", "0", "", HTTP_POST_AUTHENTICATE},
        {"malformed: nobody", "abc", "", 0},
        {"malformed: nobody", "12ab", "", 0},
        {"a hash of the wrong length", "65536$pbkdf2-sha256$100000$AAAAAAAAAAAAAAAAAAAAAA$AAAA", "", 0},
        {"an iteration count out of bounds", "65536$pbkdf2-sha256$99999999$AAAAAAAAAAAAAAAAAAAAAA$"
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "", 0},
    };
    int peer = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.record);
        Set("$PWVAL", c.record);
        // A new address for each row, so that a refused row doesn't hold back the next.
        const std::string from = std::string("192.0.2.").append(std::to_string(peer++));
        EXPECT_EQ(c.result, Post({{".PASSWORD", c.typed}}, from.c_str()).result);
        const std::string now = Stored("$PWVAL");
        if (c.result) {
            EXPECT_EQ(0u, now.find("65536$pbkdf2-sha256$100000$")) << "rewritten and committed: " << now;
            // The new record is made from the text that was typed. In the row that logs in with
            // "P0z", the hash is therefore that of "P0z".
            EXPECT_EQ(PythonHash(c.typed, now.substr(27, 22)), now.substr(50));
        } else {
            EXPECT_EQ(c.record, now) << "left as it was";
        }
    }
    EXPECT_TRUE(traces_.Has("Web password record malformed: nobody is let in\r\n"));
}

TEST_F(WebApp, TheOldFormLetsItsPasswordInOnceThenOnlyTheNewFormStands) {
    Set("$PWVAL", "59804");
    EXPECT_EQ(HTTP_POST_AUTHENTICATE, Post({{".PASSWORD", "secret"}}, "192.0.2.1").result);
    EXPECT_TRUE(traces_.Has("Web password record rewritten in the new form\r\n"));
    // The login before this replaced the old record, so the text that shares its CRC no longer
    // gets in.
    EXPECT_EQ(0, Post({{".PASSWORD", "P0z"}}, "192.0.2.2").result);
    EXPECT_EQ(HTTP_POST_AUTHENTICATE, Post({{".PASSWORD", "secret"}}, "192.0.2.3").result);
}

TEST_F(WebApp, AMissHoldsThatPeerBackForTwoSeconds) {
    Post({{"NEWPASSWORD", "secret"}});
    EXPECT_EQ(0, Post({{".PASSWORD", "wrong"}}, "192.0.2.1").result);
    // One millisecond short of the two seconds.
    Advance(1999);
    EXPECT_EQ(0, Post({{".PASSWORD", "secret"}}, "192.0.2.1").result) << "not checked yet";
    // The held-back attempt leaves the same trace as a real miss, although its password was right.
    EXPECT_EQ(2, traces_.Count("password did not match\r\n"));
    EXPECT_EQ(HTTP_POST_AUTHENTICATE, Post({{".PASSWORD", "secret"}}, "192.0.2.2").result) << "another peer";
    // Exactly 2000 ms after the miss. The attempt refused at 1999 ms did not start the wait again,
    // or this login would fail too.
    Advance(1);
    EXPECT_EQ(HTTP_POST_AUTHENTICATE, Post({{".PASSWORD", "secret"}}, "192.0.2.1").result);
    EXPECT_EQ(0u, web_test::g_slept_us.load()) << "the server thread never waits";
}

TEST_F(WebApp, TracesNeverHoldAPassword) {
    Set("$PWVAL", "59804");
    Post({{".PASSWORD", "secret"}, {"REDIRECT", "x.htm"}});
    Post({{"NEWPASSWORD", "hunter2"}});
    Post({{".PASSWORD", "hunter3"}}, "192.0.2.4");
    const std::string &t = traces_.Text();
    // Besides the three typed passwords, the old record's number is looked for, since it is
    // derived from a password and is short enough to be matched by trial.
    for (const char *pw : {"secret", "hunter2", "hunter3", "59804"}) EXPECT_EQ(std::string::npos, t.find(pw)) << pw;
    EXPECT_TRUE(traces_.Has("DefaultWebPostCallback [.PASSWORD]=>********\r\n"));
    EXPECT_TRUE(traces_.Has("DefaultWebPostCallback [NEWPASSWORD]=>********\r\n"));
    EXPECT_TRUE(traces_.Has("DefaultWebPostCallback [REDIRECT]=>x.htm\r\n"));
}

// Runs on a thread of its own because the restart double ends the thread that calls it; called
// directly, it would take the test with it.
void *PostReset(void *) {
    HttpPostVars vars{};
    char name[] = "RESET", value[] = "1";
    vars.iNumVars = 1;
    vars.axVars[0] = {name, value};
    HttpSocket s{};
    DefaultWebPostCallback(&s, &vars);
    return nullptr;  // not reached: reset_gw ends the thread
}

TEST_F(WebApp, ResetButton) {
    Set("UPGRADE", "YES");
    // Switched off first, so finding it enabled afterwards shows that the reset path turned it on.
    WatchdogDisable();
    pthread_t t;
    ASSERT_EQ(0, pthread_create(&t, nullptr, PostReset, nullptr));
    pthread_join(t, nullptr);
    EXPECT_EQ(std::vector<std::string>{"Web Reset Button"}, gwcore_test::Resets());
    EXPECT_TRUE(gwcore_test::WatchdogEnabled());
    EXPECT_EQ("NO", Stored("UPGRADE")) << "committed before the restart";
}

// ---- the fault-log page ----

const char kRecord1[] = "=== Fault Time : 2011-04-02 10:00:01\nPC is at 00012345\nSP-dump Start:\n0000: 11 22\nSP-dump End:\n";
// This record ends its lines with "\n\r" and the first one with "\n" alone. Both must look the
// same on the page.
const char kRecord2[] = "=== Fault Time : 2011-04-02 10:00:02\n\rPC is at 00023456\n\rSP-dump Start:\n\r0000: 33 44\n\rSP-dump End:\n\r";
const char kRule[] = "************************************************************<BR>";
const char kEnd[] = "</FORM></FONT></BODY></HTML>";

class LogPage : public WebApp {
public:
    void SetUp() override {
        WebApp::SetUp();
        // The template's fields are filled in order: the record count, then the marks for file
        // dump, last record and stack. The "%%" becomes one percent sign, and "%x" has to come
        // through as it is.
        ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/log.htm", "<p>%d records %s|%s|%s 100%% %x</p>"));
        // The long record stands second although its time is the latest, so the page's numbers
        // must follow the order in the file and not the times.
        ASSERT_TRUE(tg_test::WriteBoardFile("/fault_log.txt", std::string(kRecord1) + LongRecord() + kRecord2));
    }
    static std::string StackLine(int i) {
        char line[32];
        snprintf(line, sizeof line, "0%d: 55 66 77 88", 1000 + i);
        return line;
    }
    static std::string LongRecord() {
        std::string r = "=== Fault Time : 2011-04-02 10:00:03\nPC is at 00034567\nSP-dump Start:\n";
        // Each line is 19 bytes with its line end, so the stack alone takes 5700 bytes. The number
        // in each line shows up any that is lost, repeated or cut.
        for (int i = 0; i < 300; ++i) r.append(StackLine(i)).append("\n");
        return r + "SP-dump End:\n";
    }
    // A record as the page shows it: index, rule, its lines each ended by <BR>.
    static std::string Shown(int index, const std::vector<std::string> &lines) {
        std::string s = std::string("index(").append(std::to_string(index)).append(")<BR>").append(kRule);
        for (const auto &l : lines) s += l + "<BR>";
        return s;
    }
    std::string View(const Fields &fields, int *result = nullptr) {
        testing::internal::CaptureStdout();
        Answer a = Post(fields);
        stdout_ = testing::internal::GetCapturedStdout();
        if (result) *result = a.result;
        // A descriptor must be handed over exactly when the result says there is data to send.
        EXPECT_EQ(a.result == HTTP_POST_SEND_DATA, a.file >= 0);
        // Post has already closed the descriptor, so the page is read from the file it was written
        // to.
        return Read("/home/http/logview.tmp");
    }
    std::string stdout_;
};

TEST_F(LogPage, LastRecordWithItsStack) {
    int result = 0;
    const std::string page = View({{"LOGVIEW", "1"}, {"LAST_OPT", "1"}, {"STACK_OPT", "1"}}, &result);
    EXPECT_EQ(HTTP_POST_SEND_DATA, result);
    EXPECT_EQ("<p>3 records |checked|checked 100% %x</p>" +
                  Shown(3, {"=== Fault Time : 2011-04-02 10:00:02", "PC is at 00023456", "SP-dump Start:",
                            "0000: 33 44", "SP-dump End:"}) +
                  kEnd,
              page);
    EXPECT_NE(std::string::npos, stdout_.find("LOGVIEW \r\n"));
    EXPECT_NE(std::string::npos, stdout_.find("Http_Reset_Log = [fd=")) << stdout_;
    // The last-record and stack options together are printed as 3.
    EXPECT_NE(std::string::npos, stdout_.find(", opt=3]\r\n")) << stdout_;
    EXPECT_EQ(0644u, Mode("/home/http/logview.tmp"));
}

TEST_F(LogPage, EveryRecord) {
    std::vector<std::string> long_lines = {"=== Fault Time : 2011-04-02 10:00:03", "PC is at 00034567", "SP-dump Start:"};
    for (int i = 0; i < 300; ++i) long_lines.push_back(StackLine(i));
    long_lines.push_back("SP-dump End:");
    // The stack option shows every line of each record. Without it, as in the second view, a
    // record stops before its "SP-dump Start:" line.
    EXPECT_EQ("<p>3 records ||checked 100% %x</p>" +
                  Shown(1, {"=== Fault Time : 2011-04-02 10:00:01", "PC is at 00012345", "SP-dump Start:",
                            "0000: 11 22", "SP-dump End:"}) +
                  Shown(2, long_lines) +
                  Shown(3, {"=== Fault Time : 2011-04-02 10:00:02", "PC is at 00023456", "SP-dump Start:",
                            "0000: 33 44", "SP-dump End:"}) +
                  kEnd,
              View({{"LOGVIEW", "1"}, {"STACK_OPT", "1"}}));
    EXPECT_EQ("<p>3 records || 100% %x</p>" +
                  Shown(1, {"=== Fault Time : 2011-04-02 10:00:01", "PC is at 00012345"}) +
                  Shown(2, {"=== Fault Time : 2011-04-02 10:00:03", "PC is at 00034567"}) +
                  Shown(3, {"=== Fault Time : 2011-04-02 10:00:02", "PC is at 00023456"}) + kEnd,
              View({{"LOGVIEW", "1"}, {"REDIRECT", "x.htm"}}));
}

TEST_F(LogPage, FileDump) {
    // the file's lines as they are, line ends included, each followed by <BR>
    std::string want = "<p>3 records checked|| 100% %x</p>";
    const std::string file = Read("/fault_log.txt");
    for (size_t at = 0; at < file.size();) {
        size_t next = file.find('\n', at);
        // Text after the last newline counts as a line too. The last record ends in "\n\r", so its
        // final "\r" stands alone and gets its own <BR>.
        next = next == std::string::npos ? file.size() : next + 1;
        want += file.substr(at, next - at) + "<BR>";
        at = next;
    }
    EXPECT_EQ(want + kEnd, View({{"LOGVIEW", "1"}, {"FILEDUMP_OPT", "1"}}));
    ASSERT_EQ(0, unlink("/fault_log.txt"));
    // With no log file the count is 0 and a notice takes the place of the dump.
    EXPECT_EQ(std::string("<p>0 records checked|| 100% %x</p>No S/W fault log<BR>").append(kEnd),
              View({{"LOGVIEW", "1"}, {"FILEDUMP_OPT", "1"}}));
}

TEST_F(LogPage, ClearFirst) {
    // Clearing comes before counting, so the page already shows 0 records.
    EXPECT_EQ(std::string("<p>0 records || 100% %x</p>").append(kEnd), View({{"LOGVIEW", "1"}, {"LOG_CLEAR", "1"}}));
    EXPECT_FALSE(Exists("/fault_log.txt"));
}

TEST_F(LogPage, OptionsCountOnlyAfterTheFirstField) {
    // LAST_OPT comes ahead of LOGVIEW here and is ignored, so its mark stays empty. The 27
    // characters are the whole filled template.
    EXPECT_EQ("<p>3 records || 100% %x</p>", View({{"LAST_OPT", "1"}, {"LOGVIEW", "1"}}).substr(0, 27));
}

// The template is filled by hand and not used as a format string. Strings wait for the count:
// without a "%d" none is filled, and a "%s" ahead of it stays as text. After three strings any
// further field is left alone, as is a lone "%" at the end.
TEST_F(LogPage, TemplatesAreFilledLiterally) {
    const struct {
        const char *tmpl, *page;
    } cases[] = {
        {"%n%s%s%s%s", "%n%s%s%s%s"},
        {"%s%d%s%s%s%s%d", "%s3checkedchecked%s%d"},
        {"%%d %d%", "%d 3%"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(tg_test::WriteBoardFile("/home/http/log.htm", c.tmpl));
        std::string page = View({{"LOGVIEW", "1"}, {"FILEDUMP_OPT", "1"}, {"LAST_OPT", "1"}});
        // Only the start is compared, because the log's text follows the filled template.
        EXPECT_EQ(c.page, page.substr(0, strlen(c.page))) << c.tmpl;
    }
}

TEST_F(LogPage, MissingTemplateRedirectsToTheTemplate) {
    ASSERT_EQ(0, unlink("/home/http/log.htm"));
    int result = -1;
    View({{"LOGVIEW", "1"}, {"REDIRECT", "x.htm"}}, &result);
    EXPECT_EQ(0, result);
    // With no template there is no page to send, so the browser is sent to the template's own
    // name.
    EXPECT_EQ("log.htm", Post({{"LOGVIEW", "1"}}).redirect);
    EXPECT_NE(std::string::npos, stdout_.find("reset log html file Read fail \r\n")) << stdout_;
}

TEST_F(LogPage, GetBuildsTheCountWithoutRecords) {
    // Takes no form fields, so all three marks are empty and no record is listed. It returns 0
    // when the template can't be read.
    EXPECT_EQ(1, LogViewGetPage());
    EXPECT_EQ(std::string("<p>3 records || 100% %x</p>").append(kEnd), Read("/home/http/logview.tmp"));
    ASSERT_EQ(0, unlink("/home/http/log.htm"));
    EXPECT_EQ(0, LogViewGetPage());
}

}  // namespace
