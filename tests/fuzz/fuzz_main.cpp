// Start of every fuzz target.  The board root is the directory that
// TG_FUZZ_ROOT names (the ctest run gives a fresh one, so the corpus and the
// crash files of the run lie inside the root and reach libFuzzer unmapped),
// otherwise a new directory below the build tree.  Directories are made and
// entered through std::filesystem, which the board-path mapping never sees.
// The process then works in the root, so the inputs, corpora and artifact
// paths given on the command line are made absolute first: relative ones
// name what they named where the target was started.
#include "tests/fuzz/fuzz_main.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <system_error>

#include "pal/pal.h"

namespace {
std::string g_root;

// libFuzzer's options whose value is a path; other options stay as given.
constexpr const char *kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};

// Inputs and corpus directories (the arguments that are not options) and
// the values of kPathFlags, absolute.
void make_paths_absolute(int argc, char **argv) {
    static std::deque<std::string> kept;  // argv points into these from now on
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], flag;
        for (const char *f : kPathFlags)
            if (arg.rfind(f, 0) == 0) flag = f;
        if (arg.empty() || (arg[0] == '-' && flag.empty()) || arg.size() == flag.size()) continue;
        std::string path = arg.substr(flag.size());
        std::error_code ec;
        std::string abs = std::filesystem::absolute(path, ec).string();
        if (ec) continue;
        if (path.back() == '/' && abs.back() != '/') abs += '/';  // a prefix naming a directory
        kept.push_back(flag + abs);
        argv[i] = kept.back().data();
    }
}
}  // namespace

const std::string &tg_fuzz_board_root() { return g_root; }

bool tg_fuzz_write_file(const char *board_path, const uint8_t *data, size_t size) {
    unlink(board_path);
    int fd = open(board_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    make_paths_absolute(*argc, *argv);
    if (const char *env = getenv("TG_FUZZ_ROOT"); env && *env) {
        g_root = fs::absolute(env, ec).string();
        fs::create_directories(g_root, ec);
    } else {
        fs::create_directories(TG_FUZZ_ROOTS_DIR, ec);
        for (int i = 0; i < 1000 && g_root.empty(); ++i) {
            std::string d = std::string(TG_FUZZ_ROOTS_DIR) + "/root-" + std::to_string(getpid()) + "-" +
                            std::to_string(i);
            if (fs::create_directory(d, ec)) g_root = d;
        }
    }
    if (g_root.empty() || !fs::is_directory(g_root, ec)) {
        fprintf(stderr, "fuzz: no board root\n");
        exit(2);
    }
    fs::current_path(g_root, ec);
    if (ec) {
        fprintf(stderr, "fuzz: cannot enter %s\n", g_root.c_str());
        exit(2);
    }
    pal_set_board_root(g_root.c_str());
    fs::create_directories(g_root + "/tmp", ec);
    if (tg_fuzz_init) tg_fuzz_init();
    return 0;
}
