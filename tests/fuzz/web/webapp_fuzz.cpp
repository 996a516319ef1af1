// The web application over arbitrary input: a fault-log template (it comes
// from an uploaded page pack) and arbitrary post fields.  Input: a flag
// byte (bit 0: a GET of the log page too), the template's 2-byte length
// and bytes, then "name=value" fields ended by NUL bytes.  The restart
// button and the password fields (a slow hash each) are left out.
// Checked: the page never holds more than the template's room, the
// records and its end; configuration values come out escaped; a value is
// always NUL-ended within its buffer.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pal/pal.h"
#include "platform/hw/bootenv_model.h"
#include "services/config_store.h"
#include "tests/fuzz/fuzz_main.h"
#include "tests/support/gwcore_doubles.h"
#include "web/app/web_pages.h"

namespace {

const char kFaultLog[] = "=== Fault Time : 1\nPC is at 0001\nSP-dump Start:\n00: 11\nSP-dump End:\n=== Fault Time : 2\n";

size_t FileSize(const char *board_path) {
    struct stat st;
    return stat(board_path, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Known variables fill in fixed or state texts; any other name is a key.
bool Raw(const std::string &name) {
    static const char *const kVars[] = {"L1STATE", "L2STATE", "L3STATELINEA", "L3STATELINEB", "L3STATELINEC"};
    for (const char *v : kVars)
        if (name == v) return true;
    return false;
}

void CheckEscaped(const char *v) {
    for (const char *p = v; *p; ++p) {
        if (*p == '<' || *p == '>' || *p == '"' || *p == '\'') __builtin_trap();
        if (*p == '&' && strncmp(p, "&amp;", 5) && strncmp(p, "&lt;", 4) && strncmp(p, "&gt;", 4) &&
            strncmp(p, "&quot;", 6) && strncmp(p, "&#39;", 5))
            __builtin_trap();
    }
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    gwcore_test::Reset();
    hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "flash.img");
    ConfigParamInit();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace fs = std::filesystem;
    FuzzInput in{data, size};
    const uint8_t flags = in.u8();
    size_t tlen = in.u16();
    if (tlen > in.n) tlen = in.n;
    std::error_code ec;
    fs::remove_all(fs::path(tg_fuzz_board_root()) / "home" / "http", ec);
    mkdir("/home", 0755);
    mkdir("/home/http", 0755);
    tg_fuzz_write_file("/home/http/log.htm", in.p, tlen);
    tg_fuzz_write_file("/fault_log.txt", reinterpret_cast<const uint8_t *>(kFaultLog), sizeof kFaultLog - 1);
    in.p += tlen;
    in.n -= tlen;
    ConfigClearAll();

    std::vector<std::string> names, values;
    for (std::string field; in.n;) {
        const char c = static_cast<char>(in.u8());
        if (c) {
            field += c;
            if (in.n) continue;
        }
        const size_t eq = field.find('=');
        const std::string name = field.substr(0, eq);
        if (!name.empty() && name != "RESET" && name != "NEWPASSWORD" && name != ".PASSWORD" &&
            names.size() < HTTP_MAX_POST_VARS) {
            names.push_back(name);
            values.push_back(eq == std::string::npos ? "" : field.substr(eq + 1));
        }
        field.clear();
    }
    HttpPostVars vars{};
    vars.iNumVars = static_cast<int>(names.size());
    for (size_t i = 0; i < names.size(); ++i) vars.axVars[i] = {names[i].data(), values[i].data()};
    HttpSocket s{};
    s.iFile = -1;
    const int r = DefaultWebPostCallback(&s, &vars);
    if (s.iFile >= 0) close(s.iFile);
    // the template's room (2047), the records with their marks, the end
    const size_t room = LOGVIEW_BUFFER - 1 + 3 * (sizeof kFaultLog + 64) + 28;
    if (r == HTTP_POST_SEND_DATA && FileSize("/home/http/logview.tmp") > room) __builtin_trap();
    if (flags & 1 && LogViewGetPage() && FileSize("/home/http/logview.tmp") > LOGVIEW_BUFFER - 1 + 28)
        __builtin_trap();

    for (const std::string &name : names) {
        HttpSubstVar v;
        v.pchVarName = name.c_str();
        memset(v.achValue, 'x', sizeof v.achValue);
        if (DefaultWebSubstCallback(&v) != 1 || !memchr(v.achValue, '\0', sizeof v.achValue)) __builtin_trap();
        if (!Raw(name)) CheckEscaped(v.achValue);
    }
    return 0;
}
