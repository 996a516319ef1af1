// The firmware installer's two commands, run where they can reach nothing
// but the board: a bubblewrap sandbox whose "/" is the board root, with the
// host's /usr read-only for the shell and tar, new namespaces of every kind
// (so no network), no capabilities (root would keep them all otherwise),
// no environment but PATH, standard input from /dev/null, no descriptor
// of ours beyond standard output and error, and the sandbox ended with
// the board image.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/pal.h"
#include "pal_internal.h"

namespace {

constexpr int kRefused = 127 << 8;  // what system() gives when no shell could run

// The sandbox's arguments before the command itself.
std::vector<std::string> sandbox_args() {
    std::string root = pal::root_canonical();
    char cwd[PATH_MAX], board[PATH_MAX];
    const char *dir = "/";
    if (getcwd(cwd, sizeof cwd) && pal::host_to_board(cwd, board, sizeof board)) dir = board;
    std::vector<std::string> a = {"bwrap",     "--bind",    root,      "/",       "--ro-bind", "/usr",
                                  "/usr",      "--symlink", "usr/bin", "/bin",    "--symlink", "usr/lib",
                                  "/lib"};
    struct stat st;
    if (__real_stat("/usr/lib64", &st) == 0) a.insert(a.end(), {"--symlink", "usr/lib64", "/lib64"});
    a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--unshare-all", "--cap-drop", "ALL",
                       "--die-with-parent", "--new-session", "--clearenv", "--setenv", "PATH", "/usr/bin:/bin",
                       "--chdir", dir, "--"});
    return a;
}

// Runs argv in the sandbox and waits: the wait status, or -1 with errno
// when bwrap could not be started.
int spawn_wait(const std::vector<std::string> &cmd) {
    std::vector<std::string> all = sandbox_args();
    if (pal::root_canonical() == "/") {
        errno = EACCES;
        return -1;
    }
    all.insert(all.end(), cmd.begin(), cmd.end());
    std::vector<char *> argv;
    for (std::string &s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    char path_env[] = "PATH=/usr/local/bin:/usr/bin:/bin";
    char *envp[] = {path_env, nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid;
    int rc = posix_spawnp(&pid, "bwrap", &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// One trial run: bwrap is there and may make its namespaces here.
bool usable() {
    int st = spawn_wait({"/bin/true"});
    return st >= 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The built-in command handlers: the whole text must be the fixed one.
bool exactly(const char *cmd, const char *fixed) {
    size_t n = strlen(fixed);
    if (strncmp(cmd, fixed, n) != 0) return false;
    for (const char *c = cmd + n; *c; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\n') return false;
    return true;
}

int run_fixed(const char *cmd, const char *fixed, std::vector<std::string> argv) {
    if (!exactly(cmd, fixed)) {
        pal_log("system: \"%s\" with other words refused: not a board command", argv[0].c_str());
        errno = EPERM;
        return -1;
    }
    std::vector<const char *> v;
    for (const std::string &s : argv) v.push_back(s.c_str());
    v.push_back(nullptr);
    return pal_sandbox_run(v.data());
}

int script_cmd(const char *cmd) {
    return run_fixed(cmd, "/bin/sh /home/http/execute.sh", {"/bin/sh", "/home/http/execute.sh"});
}
int tar_cmd(const char *cmd) { return run_fixed(cmd, "tar -xvf /execute.tar", {"tar", "-xvf", "/execute.tar"}); }

}  // namespace

extern "C" int pal_sandbox_available(void) { return usable() ? 1 : 0; }

extern "C" int pal_sandbox_run(const char *const argv[]) {
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    if (!usable()) {
        pal_log("system: \"%s\" refused: no usable bwrap to run it in", argv[0]);
        return kRefused;
    }
    std::vector<std::string> cmd;
    for (const char *const *a = argv; *a; ++a) cmd.emplace_back(*a);
    int st = spawn_wait(cmd);
    if (st < 0) {
        pal_log("system: \"%s\" refused: bwrap did not start (errno %d)", argv[0], errno);
        return kRefused;
    }
    return st;
}

namespace pal {
const BuiltinCommand kBuiltinCommands[2] = {
    {"/bin/sh /home/http/execute.sh", script_cmd},
    {"tar -xvf /execute.tar", tar_cmd},
};
}  // namespace pal
