// The pack readers over arbitrary packs.  Byte 0 picks the web-page reader
// (even) or the voice-prompt reader (odd, set 1); the rest is the pack.
// Whatever they write stays inside /home/http or the set's directory.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tests/fuzz/fuzz_main.h"
#include "web/merge/merge.h"
#include "web/web_sleep.h"

namespace {
void NoSleep(uint32_t) {}
}

extern "C" void tg_fuzz_init(void) { web_set_sleep_hook(NoSleep); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace fs = std::filesystem;
    FuzzInput in{data, size};
    const bool prompt = in.u8() & 1;
    std::error_code ec;
    // every file a run left is gone: a fresh board for each input
    for (const char *d : {"home", "nand1"}) fs::remove_all(fs::path(tg_fuzz_board_root()) / d, ec);
    for (const char *d : {"/home", "/home/http", "/nand1", "/nand1/ppt", "/nand1/ppt/1"}) mkdir(d, 0755);
    tg_fuzz_write_file("/home/pack.bin", in.p, in.n);
    int r = prompt ? VSFPromptProcess(1, "/home/pack.bin") : _HttpCommonHtmlProcess("/home/pack.bin");
    if (r != 0 && r != 1) __builtin_trap();
    // nothing beside the target directory and the pack
    for (const auto &e : fs::directory_iterator(fs::path(tg_fuzz_board_root()) / "home", ec))
        if (e.path().filename() != "http" && e.path().filename() != "pack.bin") __builtin_trap();
    return 0;
}
