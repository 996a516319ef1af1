#ifndef TESTS_SUPPORT_CHILD_H
#define TESTS_SUPPORT_CHILD_H
// A check run in a forked child, for what must not touch the test process
// (a namespace of its own, queues that outlive it, a crash).
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tg_test {

// Runs body(fd) in a forked child, fd the write end of a pipe, and returns
// everything written to it; *status is the child's wait status.  The child
// ends when body returns (status 0) unless body ends it itself.
template <class F>
std::string RunInChild(F body, int *status) {
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return "fork failed";
    }
    if (pid == 0) {
        close(p[0]);
        body(p[1]);
        _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    waitpid(pid, status, 0);
    return out;
}

}  // namespace tg_test

#endif
