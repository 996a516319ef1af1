#ifndef TESTS_SUPPORT_NS_CHILD_H
#define TESTS_SUPPORT_NS_CHILD_H
// Runs a check in a forked child inside a network namespace of its own, so
// nothing it does can reach the host's network.
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/child.h"

// body returns "" on success, else what went wrong.  The result is
// "SKIP: ..." when the namespace cannot be made here.
template <class F>
std::string in_own_netns(F body) {
    int st = 0;
    std::string out = tg_test::RunInChild(
        [&](int fd) {
            std::string r = unshare(CLONE_NEWNET) != 0
                                ? std::string("SKIP: cannot make a network namespace: ") + strerror(errno)
                                : body();
            _exit(write(fd, r.data(), r.size()) < 0 ? 2 : 0);
        },
        &st);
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
