/*
 * RunTool starts a child, drains its output through a pipe if asked, then reaps it. HostPath
 * prefixes the board root for such programs, while the file helpers hand their path to the system
 * calls as given.
 */
#include "tests/support/host_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pal/pal.h"

extern char **environ;

namespace tg_test {

int RunTool(const std::vector<std::string> &argv, std::string *out) {
    // The pointers borrow argv's strings, and the list must end in a null.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    // Close-on-exec drops both pipe ends in the child; the copy made on descriptor 1 stays open.
    if (out && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        // The parent's write end must go first, or read would never see the end. Draining before
        // waitpid keeps a child that fills the pipe from blocking forever.
        close(pipefd[1]);
        out->clear();
        char buf[4096];
        for (ssize_t n; rc == 0 && (n = read(pipefd[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HostPath(const std::string &board_path) { return std::string(pal_board_root()) + board_path; }

bool WriteBoardFile(const std::string &path, const std::string &data, unsigned mode) {
    // Unlinking first makes a new file, so mode applies (less the umask) and a symbolic link is
    // replaced, not followed.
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
    // lstat doesn't follow links, so a dangling one counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace tg_test
