/*
 * Runs external tools as child processes and hands back what they print. The capture reader and
 * the frame writer both build an argument list for run_tool, whose result is true only for exit
 * status 0. The frame writer first puts a hex dump beside the target path for the tool to convert.
 */
#include "tests/support/tshark.h"

#include <fcntl.h>
#include <stdio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tg_test {

bool run_tool(const std::vector<std::string> &args, std::string *out) {
    // The copy gives posix_spawnp writable strings; it must not change once cargv points into it.
    std::vector<std::string> argv(args);
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With this end left open here, the read loop would never see end of file.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return false;
    }
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    // Reaped only after the pipe is drained, since a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool tshark(const std::string &capture, const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> argv = {"tshark", "-n", "-r", capture};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, out);
}

bool text2pcap(const std::vector<Bytes> &frames, const std::string &path) {
    const std::string text = path + ".txt";
    FILE *f = fopen(text.c_str(), "w");
    if (!f) return false;
    for (const Bytes &frame : frames) {
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i % 16 == 0) fprintf(f, "%s%06zx", i ? "\n" : "", i);
            fprintf(f, " %02x", frame[i]);
        }
        fputc('\n', f);
    }
    fclose(f);
    std::string out;
    return run_tool({"text2pcap", "-q", text, path}, &out);
}

std::vector<std::string> text_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // "a\n\nb" gives "a", "" and "b".
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace tg_test
