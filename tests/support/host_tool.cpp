#include "tests/support/host_tool.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pal/pal.h"

extern char **environ;

namespace tg_test {

int RunTool(const std::vector<std::string> &argv, std::string *out) { return RunToolWhile(argv, nullptr, out); }

int RunToolWhile(const std::vector<std::string> &argv, const std::function<void()> &meanwhile, std::string *out) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    if (out && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    char buf[4096];
    // to the end of the output, or (non-blocking) of what waits
    auto drain = [&] {
        for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0) out->append(buf, static_cast<size_t>(n));
    };
    if (out) {
        close(pipefd[1]);
        out->clear();
        if (meanwhile) fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    }
    int status = 0;
    bool ended = rc != 0;
    // without meanwhile the output is read to its end first: a full pipe
    // would stop the tool before it ends
    if (out && !meanwhile && rc == 0) drain();
    while (!ended) {
        if (out && meanwhile) drain();
        pid_t w = waitpid(pid, &status, meanwhile ? WNOHANG : 0);
        if (w == pid) {
            ended = true;
        } else if (w < 0 && errno != EINTR) {
            rc = -1;
            ended = true;
        } else if (meanwhile) {
            meanwhile();
        }
    }
    if (out) {
        if (meanwhile && rc == 0) {
            fcntl(pipefd[0], F_SETFL, 0);
            drain();
        }
        close(pipefd[0]);
    }
    if (rc != 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HostPath(const std::string &board_path) { return std::string(pal_board_root()) + board_path; }

bool WriteBoardFile(const std::string &path, const std::string &data, unsigned mode) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == data.size();
}

std::string ReadBoardFile(const std::string &path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buf[16384];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

bool BoardFileExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace tg_test
