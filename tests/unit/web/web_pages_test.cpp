// The project's page set (trunkgw/web/pages): every page variable and form
// field is one the web application knows, the fault-log template has the
// form its filler expects, and the build's pack and image hold the pages,
// read by the independent tool mergeimg.py and installed by DeMergeFile.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/config_keys.h"
#include "tests/unit/web/web_fixture.h"

namespace {

namespace fs = std::filesystem;

// The names pages may use: the variables and the post fields of the web
// application, and the configuration catalogue (any other name is a key).
const std::set<std::string> kVariables = {
    ".PASSWORD",   "APPSWVERSION", "ROMAVERSION",  "ROMBVERSION",   "ROMATYPE",   "ROMBTYPE",
    "MAC",         "SYSUPTIME",    "IF0CONNSTATUS", "SWREVISION",   "BOOTVER",    "BDISSUE",
    "UTILNAME",    "GWPORTTYPE",   "GWLINETYPE",   "L1STATE",       "L2STATE",    "L3STATELINEA",
    "L3STATELINEB", "L3STATELINEC"};
const std::set<std::string> kFields = {"REDIRECT", ".REDIRECT", "NEWPASSWORD", ".PASSWORD",    "RESET",
                                       "LOGVIEW",  "IF0DHCP",   "IF0IPADDRESS", "IF0IPGATEWAY", "IF0IPNETMASK",
                                       "FILEDUMP_OPT", "LAST_OPT", "STACK_OPT", "LOG_CLEAR", "VSFPT_UPLOAD"};

bool CatalogueKey(const std::string &name) {
    for (const char *k : cfgkey::kAll)
        if (name == k && name[0] != '$') return true;
    return false;
}

std::string HostText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> Pages() {
    std::map<std::string, std::string> pages;
    for (const auto &e : fs::directory_iterator(TG_WEB_PAGES_DIR))
        pages[e.path().filename().string()] = HostText(e.path());
    return pages;
}

struct Field {
    std::string name, type;
};
// The named controls of each form of a page, in document order (the
// fault-log template's form ends where the page builder closes it).
std::vector<std::vector<Field>> Forms(const std::string &page) {
    std::vector<std::vector<Field>> forms;
    static const std::regex form("<FORM[^>]*>([\\s\\S]*?)(</FORM>|$)", std::regex::icase);
    static const std::regex control("<(INPUT|SELECT)([^>]*)>", std::regex::icase);
    static const std::regex name("name=\"([^\"]*)\"", std::regex::icase);
    static const std::regex type("type=\"([^\"]*)\"", std::regex::icase);
    for (std::sregex_iterator f(page.begin(), page.end(), form), end; f != end; ++f) {
        forms.emplace_back();
        const std::string body = (*f)[1];
        for (std::sregex_iterator c(body.begin(), body.end(), control); c != end; ++c) {
            const std::string attrs = (*c)[2];
            std::smatch n, t;
            if (!std::regex_search(attrs, n, name)) continue;
            forms.back().push_back({n[1], std::regex_search(attrs, t, type) ? std::string(t[1]) : "text"});
        }
    }
    return forms;
}

TEST(WebPageSet, VariablesAndFieldsAreTheApplications) {
    const auto pages = Pages();
    for (const char *p : {"index.htm", "password.htm", "ip.htm", "passwd.htm", "config.htm", "upgrade.htm",
                          "log.htm", "upsuccess.htm", "upfail.htm", "style.css"})
        EXPECT_EQ(1u, pages.count(p)) << p;
    static const std::regex token("\\$\\$([^$]*)\\$\\$");
    static const std::regex param_name("CFGPARAMNAME([1-9][0-9]*)");
    std::set<std::string> used;
    for (const auto &[file, text] : pages) {
        for (std::sregex_iterator t(text.begin(), text.end(), token), end; t != end; ++t) {
            const std::string v = (*t)[1];
            used.insert(v);
            EXPECT_TRUE(kVariables.count(v) || std::regex_match(v, param_name) || CatalogueKey(v)) << file << ": " << v;
        }
        for (const auto &form : Forms(text)) {
            for (const Field &f : form) {
                if (f.type == "file") continue;  // a file part is no post field
                EXPECT_TRUE(kFields.count(f.name) || CatalogueKey(f.name)) << file << ": field " << f.name;
            }
        }
    }
    for (const char *v : {"SWREVISION", "BOOTVER", "BDISSUE", "UTILNAME", "GWLINETYPE", "SYSUPTIME", "IF0CONNSTATUS",
                          "L1STATE", "L2STATE", "L3STATELINEA", "L3STATELINEB", "L3STATELINEC", ".PASSWORD",
                          "IF0IPADDRESS", "IF0IPGATEWAY", "IF0IPNETMASK"})
        EXPECT_EQ(1u, used.count(v)) << v;
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(1u, used.count(std::string("CFGPARAMNAME").append(std::to_string(n)))) << n;
}

TEST(WebPageSet, FormsInTheOrderTheApplicationReadsThem) {
    const auto pages = Pages();
    auto names = [](const std::vector<Field> &form) {
        std::vector<std::string> n;
        for (const Field &f : form) n.push_back(f.name);
        return n;
    };
    const auto log = Forms(pages.at("log.htm"));
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ((std::vector<std::string>{"LOGVIEW", "FILEDUMP_OPT", "LAST_OPT", "STACK_OPT", "LOG_CLEAR"}),
              names(log[0]));

    // the template: one %d, then three %s, no other directive, under 2048 bytes
    const std::string &tmpl = pages.at("log.htm");
    EXPECT_LT(tmpl.size(), 2048u);
    std::string directives;
    for (size_t p = tmpl.find('%'); p != std::string::npos; p = tmpl.find('%', p + 2)) directives += tmpl.substr(p, 2);
    EXPECT_EQ("%d%s%s%s", directives);

    const auto upgrade = Forms(pages.at("upgrade.htm"));
    ASSERT_EQ(3u, upgrade.size());
    EXPECT_EQ((std::vector<std::string>{"FIRMWARE"}), names(upgrade[0]));
    EXPECT_EQ("file", upgrade[0][0].type);
    EXPECT_EQ((std::vector<std::string>{"VSFPT_UPLOAD", "PROMPTS"}), names(upgrade[1])) << "the set before the file";
    EXPECT_EQ("file", upgrade[1][1].type);
    EXPECT_EQ((std::vector<std::string>{"RESET"}), names(upgrade[2]));
    EXPECT_NE(std::string::npos, pages.at("upgrade.htm").find("enctype=\"multipart/form-data\""));

    const auto login = Forms(pages.at("password.htm"));
    ASSERT_EQ(1u, login.size());
    for (const Field &f : login[0]) EXPECT_EQ('.', f.name[0]) << f.name << ": taken before login";
    EXPECT_EQ((std::vector<std::string>{"REDIRECT", "NEWPASSWORD"}), names(Forms(pages.at("passwd.htm"))[0]));
    EXPECT_EQ((std::vector<std::string>{"REDIRECT", "IF0DHCP", "IF0IPADDRESS", "IF0IPGATEWAY", "IF0IPNETMASK"}),
              names(Forms(pages.at("ip.htm"))[0]));
    EXPECT_EQ(nullptr, strstr(pages.at("index.htm").c_str(), "<SCRIPT")) << "plain forms";
}

class WebPagePack : public web_test::WebBoard {};

TEST_F(WebPagePack, TheBuildsPackAndImageHoldThePages) {
    std::string out;
    ASSERT_EQ(0, tg_test::RunTool({"/usr/bin/python3", TG_MERGEIMG, "unpack", TG_WEB_PAGES_PACK}, &out)) << out;
    const auto pack = nlohmann::json::parse(out);
    const auto pages = Pages();
    EXPECT_EQ(pages.size(), pack["count"].get<size_t>());
    std::map<std::string, std::string> packed;
    for (const auto &r : pack["records"]) {
        if (r["marker"].get<bool>()) {
            EXPECT_EQ("zHtmlEnd.dat", r["name"].get<std::string>());
            continue;
        }
        std::string data;
        const std::string hex = r["data_hex"];
        for (size_t i = 0; i + 1 < hex.size(); i += 2) data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        packed[r["name"]] = data;
    }
    EXPECT_TRUE(packed == pages) << "every page, byte for byte";

    ASSERT_EQ(0, tg_test::RunTool({"/usr/bin/python3", TG_MERGEIMG, "list", TG_WEB_PAGES_IMAGE}, &out)) << out;
    const auto image = nlohmann::json::parse(out);
    EXPECT_TRUE(image["crc_ok"].get<bool>());
    ASSERT_EQ(1u, image["entries"].size());
    EXPECT_EQ(MERGE_TYPE_HTML, image["entries"][0]["type"].get<int>());

    // installed as an upload installs it
    ASSERT_TRUE(tg_test::WriteBoardFile("/home/QZ71Kpages.rom", HostText(TG_WEB_PAGES_IMAGE)));
    ASSERT_EQ(1, DeMergeFile("/home", "/home/QZ71Kpages.rom", 1));
    for (const auto &[name, text] : pages) EXPECT_TRUE(Read("/home/http/" + name) == text) << name;
}

}  // namespace
