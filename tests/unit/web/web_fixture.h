#ifndef TESTS_UNIT_WEB_WEB_FIXTURE_H
#define TESTS_UNIT_WEB_WEB_FIXTURE_H
// A board for the installer and the download code: its directories, the
// flash and boot environment, the trace capture, virtual sleeps, the
// gateway-core doubles, and images built by the independent tool
// tests/support/mergeimg.py from descriptions written here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pal/pal.h"
#include "platform/hw/bootenv_model.h"
#include "services/bootenv.h"
#include "tests/support/gwcore_doubles.h"
#include "tests/support/l3_states.h"
#include "tests/support/host_tool.h"
#include "tests/support/trace_capture.h"
#include "main/gw_board.h"
#include "web/merge/merge.h"
#include "web/web_globals.h"
#include "web/web_sleep.h"

// the boot-environment wrappers' descriptor, kept open once used
extern std::atomic<int> g_fdEnvMan;

namespace web_test {

// Time the code under test slept, in virtual microseconds.
inline std::atomic<uint64_t> g_slept_us{0};
inline void VirtualSleep(uint32_t us) { g_slept_us += us; }

inline std::string Hex(const std::string &bytes) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// One entry of an image description (see mergeimg.py); extra is more JSON fields.
struct Ent {
    Ent(int t, std::string n, std::string d, std::string e = "")
        : type(t), name(std::move(n)), data(std::move(d)), extra(std::move(e)) {}
    int type;
    std::string name;
    std::string data;
    std::string extra;
    std::string Json() const {
        std::string j = "{\"type\":" + std::to_string(type) + ",\"name_hex\":\"" + Hex(name) + "\"";
        if (extra.find("\"gzip_file\"") == std::string::npos && extra.find("\"file\"") == std::string::npos)
            j += ",\"data_hex\":\"" + Hex(data) + "\"";
        if (!extra.empty()) j.append(",").append(extra);
        return j + "}";
    }
};

inline std::string Describe(const std::vector<Ent> &entries, int revision = 0, const std::string &extra = "") {
    std::string j = "{\"revision\":" + std::to_string(revision) + ",\"entries\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) j += ',';
        j += entries[i].Json();
    }
    j += "]";
    if (!extra.empty()) j.append(",").append(extra);
    return j + "}";
}

// A pseudo-random payload that no two calls with another seed share.
inline std::string Payload(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

class WebBoard : public ::testing::Test {
public:
    void SetUp() override {
        namespace fs = std::filesystem;
        pal_fault_clear();
        pal_log_clear();
        std::error_code ec;
        // every board file a test may leave, gone: each case starts afresh
        for (const char *d : {"home", "etc", "nand1", "src", "dev", "w", "execute.tar", "abs", "x", "flash.img"})
            fs::remove_all(fs::path(pal_board_root()) / d, ec);
        for (const char *d : {"/home", "/home/http", "/etc", "/nand1", "/nand1/ppt", "/src", "/dev"}) mkdir(d, 0755);
        ASSERT_EQ(hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "flash.img"), 0);
        gwcore_test::Reset();
        isdn_test::ClearCallStates();
        giActiveWorkingRomDir.store(-1);
        g_InvalidNandSize.store(0);
        g_bDownloading.store(0);
        g_slept_us.store(0);
        web_set_sleep_hook(VirtualSleep);
        traces_.Open();
    }
    void TearDown() override {
        web_set_sleep_hook(nullptr);
        // the device is closed before its driver goes, so the next case can start it
        int fd = g_fdEnvMan.exchange(-1);
        if (fd >= 0) close(fd);
        hw::bootenv_model_stop();
        pal_fault_clear();
        chdir("/");
    }

    // Runs mergeimg.py with a description ("image" or "pack") into a board file.
    void Build(const char *what, const std::string &desc, const std::string &out) {
        ASSERT_TRUE(tg_test::WriteBoardFile("/src/desc.json", desc));
        ASSERT_EQ(0, tg_test::RunTool({"/usr/bin/python3", TG_MERGEIMG, what, tg_test::HostPath("/src/desc.json"),
                                       tg_test::HostPath(out)}))
            << desc;
    }
    std::string Image(const std::vector<Ent> &entries, int revision = 0, const std::string &extra = "") {
        Build("image", Describe(entries, revision, extra), "/home/img.rom");
        return "/home/img.rom";
    }
    // A board file holding text, for descriptions that name files.
    std::string Source(const std::string &board, const std::string &data) {
        EXPECT_TRUE(tg_test::WriteBoardFile(board, data));
        return tg_test::HostPath(board);
    }
    // gzip -n of a board file into another; the host path of the result.
    std::string Gzip(const std::string &src, const std::string &dst) {
        std::string out;
        EXPECT_EQ(0, tg_test::RunTool({"gzip", "-n", "-c", tg_test::HostPath(src)}, &out));
        EXPECT_TRUE(tg_test::WriteBoardFile(dst, out));
        return tg_test::HostPath(dst);
    }

    std::string Read(const std::string &board) { return tg_test::ReadBoardFile(board); }
    bool Exists(const std::string &board) { return tg_test::BoardFileExists(board); }
    std::string Env(const char *name) {
        char n[256], v[256];
        snprintf(n, sizeof n, "%s", name);
        return getbootenv(n, v, -1) == 0 ? std::string(v) : "<none>";
    }
    std::string Flash(int32_t off, int32_t size) {
        std::string s(static_cast<size_t>(size), '\0');
        EXPECT_EQ(getflashsectordata(off, size, s.data()), size);
        return s;
    }
    void SetFlash(int32_t off, const std::string &data) {
        ASSERT_EQ(setflashsectordata(off, static_cast<int>(data.size()), data.data()), static_cast<int>(data.size()));
    }
    mode_t Mode(const std::string &board) {
        struct stat st;
        return lstat(board.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    tg_test::TraceCapture traces_;
};

}  // namespace web_test
#endif
