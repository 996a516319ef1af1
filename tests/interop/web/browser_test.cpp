// The project's pages in a real browser: Debian's Chromium driven by
// Selenium (tests/interop/web/browser.py) in the lab's peer namespace,
// against the web server's own thread on 10.10.10.2:80 with the web
// application's callbacks, the page set as the build packs it and a board
// root; curl for the exact bytes of the status page.  The script records
// what the browser showed; the checks (and the board's side) are here.
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "isdn/lapd/lapd.h"
#include "isdn/layer1/pril1.h"
#include "services/config_keys.h"
#include "services/config_store.h"
#include "tests/support/http_test.h"
#include "tests/support/netlab.h"
#include "tests/unit/web/web_fixture.h"
#include "web/download.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kBoard[] = "http://10.10.10.2";
constexpr char kPassword[] = "s3cret pass&=%";

std::string HostText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HaveBrowser(std::string *why) {
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})  // host paths: not routed
        if (!fs::exists(p)) {
            *why = std::string(p) + " is missing";
            return false;
        }
    if (tg_test::RunTool({"/usr/bin/python3", "-c", "import selenium"}) != 0) {
        *why = "python3-selenium is missing";
        return false;
    }
    return true;
}

// A board as it runs its web server: the page set, the identity and line
// states the status page shows, a fault log.
class WebBrowser : public web_test::WebBoard {
public:
    void SetUp() override {
        WebBoard::SetUp();
        ConfigParamInit();
        ConfigClearAll();
        ASSERT_TRUE(tg_test::WriteBoardFile("/src/webpages.pack", HostText(TG_WEB_PAGES_PACK)));
        ASSERT_EQ(1, _HttpCommonHtmlProcess("/src/webpages.pack"));
        g_oBoardIssue = 2;
        snprintf(sysupstring, sizeof sysupstring, "10:20:30, Apr 2(Sat) 2011");
        PRIL1_state.store(F1);
        T_PX_LAPD_state[0].store(7);
        isdn_test::SetCallState(1, 10);
        isdn_test::SetCallState(30, 3);
        ASSERT_TRUE(tg_test::WriteBoardFile("/fault_log.txt",
                                            "=== Fault Time : 2011-04-02 10:00:01\nPC is at 00012345\n"
                                            "SP-dump Start:\n0000: 11 22\nSP-dump End:\n"
                                            "=== Fault Time : 2011-04-02 10:00:02\nPC is at 00023456\n"));
    }
    void TearDown() override {
        PRIL1_state.store(0);
        T_PX_LAPD_state[0].store(0);
        WebBoard::TearDown();
    }

    // Inside the lab: the server's thread, in the board's namespace.
    void StartServer() { ASSERT_TRUE(http_test::StartServerThread(traces_)) << traces_.Text(); }
    std::string Stored(const char *key) {
        char v[CONFIG_TEXT_MAX + 2];
        return ConfigGetParam(key, v, sizeof v) == CONFIG_OK ? std::string(v) : "<none>";
    }
    // The status page as the server fills it for this board.
    static std::string StatusPage() {
        std::string page = HostText(std::string(TG_WEB_PAGES_DIR) + "/index.htm");
        std::string l3;
        for (int ch = 1; ch <= 30; ++ch) {
            char line[32];
            snprintf(line, sizeof line, "Line %02d : U%d<BR>", ch, ch == 1 ? 10 : ch == 30 ? 3 : 0);
            l3 += line;
        }
        const std::pair<const char *, std::string> values[] = {
            {"$$UTILNAME$$", "GTRM"},
            {"$$SWREVISION$$", "4.0Vq - 02 APR 2011"},
            {"$$BOOTVER$$", "TG-PRI rev.A"},
            {"$$BDISSUE$$", "2"},
            {"$$GWLINETYPE$$", "ISDN"},
            {"$$SYSUPTIME$$", "10:20:30, Apr 2(Sat) 2011"},
            {"$$IF0CONNSTATUS$$", "Up"},
            {"$$L1STATE$$", "State : F1 - Operational state"},
            {"$$L2STATE$$", "State : Multiple Frame Established"},
            {"$$L3STATELINEA$$$$L3STATELINEB$$$$L3STATELINEC$$", l3},
        };
        for (const auto &[token, value] : values)
            for (size_t at; (at = page.find(token)) != std::string::npos;) page.replace(at, strlen(token), value);
        return page;
    }
};

TEST_F(WebBrowser, StatusPageAsCurlSeesIt) {
    const std::string page = StatusPage();
    const size_t size = HostText(std::string(TG_WEB_PAGES_DIR) + "/index.htm").size();
    netlab::run([&] {
        StartServer();
        std::string out;
        int status = -1;
        netlab::in_peer([&] { status = netlab::cmd({"curl", "-si", "--http1.0", std::string(kBoard) + "/"}, &out); });
        EXPECT_EQ(0, status);
        ASSERT_LE(page.size(), size + HTTP_EXPANSION) << "the values fit the allowance";
        EXPECT_EQ(http_test::ResponseHeader(size + HTTP_EXPANSION, "text/html") + page +
                      std::string(size + HTTP_EXPANSION - page.size(), '\r'),
                  out);
    });
}

TEST_F(WebBrowser, FlowsInChromium) {
    std::string why;
    if (!HaveBrowser(&why)) GTEST_SKIP() << why;
    const fs::path out_dir = TG_BROWSER_OUT;
    std::error_code ec;
    fs::remove_all(out_dir, ec);
    fs::create_directories(out_dir);

    // a firmware image of the build's tool, and a damaged copy of the same name
    const std::string app = web_test::Payload(20000, 5);
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/trunkgw.rom", app));
    ASSERT_EQ(0, mkdir("/src/good", 0755));
    ASSERT_EQ(0, mkdir("/src/bad", 0755));
    ASSERT_EQ(0, tg_test::RunTool({TG_MKMERGE, "build", "-o", tg_test::HostPath("/src/good/QZ71Kfw.rom"), "-w",
                                   tg_test::HostPath("/src"), "approm=" + tg_test::HostPath("/src/trunkgw.rom")}));
    std::string bad = Read("/src/good/QZ71Kfw.rom");
    bad[bad.size() / 2] ^= 0x20;
    ASSERT_TRUE(tg_test::WriteBoardFile("/src/bad/QZ71Kfw.rom", bad));

    netlab::run([&] {
        StartServer();
        std::string why_not;
        const pid_t pid =
            netlab::spawn({"/usr/bin/python3", TG_BROWSER_PY, kBoard, out_dir.string(),
                           tg_test::HostPath("/src/good/QZ71Kfw.rom"), tg_test::HostPath("/src/bad/QZ71Kfw.rom"),
                           kPassword},
                          &why_not);
        ASSERT_GT(pid, 0) << why_not;
        bool ended = false;
        for (int i = 0; i < 2400 && !ended; ++i) {  // 240 s at most
            int st;
            ended = waitpid(pid, &st, WNOHANG) == pid;
            traces_.Text();  // the print line holds 16 KiB
            struct timespec ts = {0, 100'000'000};
            nanosleep(&ts, nullptr);
        }
        if (!ended) netlab::stop(pid);
        ASSERT_TRUE(ended) << "the browser script did not end";
        const json r = json::parse(HostText(out_dir / "results.json"));
        for (const auto &[flow, seen] : r.items()) EXPECT_FALSE(seen.contains("error")) << flow << ": " << seen;

        // 1. the status page shows the board's values
        const json &s = r["status"];
        EXPECT_EQ("4.0Vq - 02 APR 2011", s["swrevision"]);
        EXPECT_EQ("TG-PRI rev.A", s["bootver"]);
        EXPECT_EQ("2", s["bdissue"]);
        EXPECT_EQ("ISDN", s["gwlinetype"]);
        EXPECT_EQ("10:20:30, Apr 2(Sat) 2011", s["sysuptime"]);
        EXPECT_EQ("Up", s["if0connstatus"]);
        EXPECT_EQ("State : F1 - Operational state", s["l1state"]);
        EXPECT_EQ("State : Multiple Frame Established", s["l2state"]);
        const std::string l3 = s["l3state"];
        EXPECT_EQ(0u, l3.find("Line 01 : U10<br>Line 02 : U0<br>")) << l3;
        EXPECT_NE(std::string::npos, l3.find("Line 30 : U3<br>")) << l3;

        // 3. the address reaches the boot loader, and the browser lands on ip.htm
        EXPECT_EQ(std::string(kBoard) + "/ip.htm", r["ip"]["url"]);
        EXPECT_EQ("10.10.10.77", r["ip"]["shown_after"]);
        EXPECT_EQ("10.10.10.77", Env("ipaddr"));
        EXPECT_EQ("10.10.10.77", Stored(cfgkey::IF0IPADDRESS));

        // 4. the damaged image is refused, the good one installed in a slot
        EXPECT_EQ(std::string(kBoard) + "/upfail.htm", r["upload"]["bad"]["url"]);
        EXPECT_EQ("Upload failed", r["upload"]["bad"]["result"]);
        EXPECT_EQ(std::string(kBoard) + "/upsuccess.htm", r["upload"]["good"]["url"]);
        EXPECT_EQ("Upload complete", r["upload"]["good"]["result"]);
        const std::string slot = Read(MERGE_AUTOLOAD);
        EXPECT_TRUE(slot.find("trunkgw") != std::string::npos) << slot;
        EXPECT_TRUE(Read(MERGE_ROM_SLOT1) == app || Read(MERGE_ROM_SLOT2) == app) << "the image's program in a slot";
        EXPECT_EQ(0, g_bDownloading.load());

        // 5. the fault-log view lists the records with their stack
        const json &l = r["log_view"];
        EXPECT_EQ("Records: 2", l["count_on_get"]);
        const std::string body = l["body"];
        for (const char *want : {"index(1)<br>", "PC is at 00012345<br>", "0000: 11 22<br>", "index(2)<br>",
                                 "PC is at 00023456<br>"})
            EXPECT_NE(std::string::npos, body.find(want)) << want << " in " << body;
        EXPECT_TRUE(l["stack_checked"].get<bool>());

        // 2. a password set turns the login on; a miss, then the login
        const json &p = r["password"];
        EXPECT_TRUE(p["after_set"]["login_form"].get<bool>());
        EXPECT_TRUE(p["after_miss"]["login_form"].get<bool>());
        EXPECT_EQ("4.0Vq - 02 APR 2011", p["after_login"]["swrevision"]);

        // 7. a pre-login form naming the record as its redirect gets no digest
        const json &q = r["pre_login_redirect"];
        EXPECT_TRUE(q["login_form"].get<bool>());
        EXPECT_EQ(http_test::RedirectPage("/"), q["answer"]);
        EXPECT_TRUE(q["logged_in_again"].get<bool>());

        // 6. with the login off only the origin check stands: it refuses the other site's post
        EXPECT_EQ("4.0Vq - 02 APR 2011", r["cross_site"]["auth_off"]["swrevision"]);
        EXPECT_EQ("4.0Vq - 02 APR 2011", r["cross_site"]["board_still_serves"]);
        EXPECT_TRUE(gwcore_test::Resets().empty()) << "no reset";
        EXPECT_TRUE(traces_.Has("Error! Http cross-site POST refused on socket ")) << traces_.Text();
        EXPECT_EQ("<none>", Stored(cfgkey::PWVAL)) << "the login was turned off";
        EXPECT_EQ(0, g_bAuthenticationOn.load());

        for (const char *png : {"1-status", "2-logged-in", "3-ip", "4-upload-good", "5-log", "6-cross-site"})
            EXPECT_TRUE(fs::exists(out_dir / (std::string(png) + ".png"))) << png;
        const std::string &t = traces_.Text();
        EXPECT_EQ(std::string::npos, t.find(kPassword)) << "no password in the traces";
    });
}

}  // namespace
