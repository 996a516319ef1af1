#ifndef TESTS_SUPPORT_NS_CHILD_H
#define TESTS_SUPPORT_NS_CHILD_H
// Runs a check in a forked child inside a network namespace of its own, so
// nothing it does can reach the host's network.
#include <sched.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// body returns "" on success, else what went wrong.  The result is
// "SKIP: ..." when the namespace cannot be made here.
template <class F>
std::string in_own_netns(F body) {
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(p[0]);
        std::string out;
        if (unshare(CLONE_NEWNET) != 0) out = std::string("SKIP: cannot make a network namespace: ") + strerror(errno);
        else out = body();
        if (write(p[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out += " (child died)";
    return out;
}

#define NS_RUN(...)                                               \
    do {                                                          \
        std::string r_ = in_own_netns(__VA_ARGS__);                     \
        if (r_.rfind("SKIP:", 0) == 0) GTEST_SKIP() << r_;        \
        EXPECT_EQ("", r_);                                        \
    } while (0)

#define NS_CHECK(cond)                                            \
    do {                                                          \
        if (!(cond)) return std::string("line ") + std::to_string(__LINE__) + ": " #cond " (errno " + strerror(errno) + ")"; \
    } while (0)

#endif
