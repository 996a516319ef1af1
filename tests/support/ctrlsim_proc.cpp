// The simulator process: key file, control channel, start and end.
#include "tests/support/ctrlsim_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "tests/support/board_files.h"

extern char **environ;
// Real time for the answer's bound, whatever the board's clock does.
extern "C" int __real_clock_gettime(clockid_t, struct timespec *);

namespace tg_test {
namespace {

constexpr int kChildControlFd = 3;
// Numbers the simulators of this process, so that each gets its own log file.
std::atomic<int> g_started{0};

void sleep_ms(int ms) {
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

// A failed start doesn't throw. It leaves the reason in why_, and the destructor still ends
// whatever was started.
CtrlSim::CtrlSim(const CtrlSimOptions &o) {
    if (!std::filesystem::exists("/usr/bin/python3")) {  // a host path, not routed
        why_ = "/usr/bin/python3 is missing";
        return;
    }
    std::vector<std::string> args = {"/usr/bin/python3", "-B", TG_CTRLSIM_PY, "--ip", o.ip, "--board", o.board,
                                     "--sender", std::to_string(o.sender), "--version", std::to_string(o.version),
                                     "--seed", std::to_string(o.seed), "--control-fd",
                                     std::to_string(kChildControlFd), "--max-seconds",
                                     std::to_string(o.max_seconds)};
    if (!o.faults_in.empty()) args.insert(args.end(), {"--faults-in", o.faults_in});
    if (!o.faults_out.empty()) args.insert(args.end(), {"--faults-out", o.faults_out});
    if (!o.nak) args.push_back("--no-nak");
    if (!o.third_ip.empty()) args.insert(args.end(), {"--third-ip", o.third_ip});
    if (o.lockstep) args.push_back("--lockstep");
    if (!o.key.empty()) {
        mkdir("/home", 0755);
        WriteBoardFile("/home/ctrllink.key", std::string(o.key));
        // The simulator is a separate host program, so it gets the host path of the key file,
        // which has to be written before the spawn.
        args.insert(args.end(), {"--key", HostPath("/home/ctrllink.key").string()});
    }
    log_ = HostPath("/tmp/ctrlsim-" + std::to_string(getpid()) + "-" + std::to_string(g_started++) + ".jsonl");
    args.insert(args.end(), {"--log", log_});

    int sv[2];
    // Both ends are close-on-exec, so the child keeps only the copy made on fd 3. If it inherited
    // the parent's end too, it would not see the channel close when the parent goes away.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        why_ = std::string("socketpair: ") + strerror(errno);
        return;
    }
    // the child's end lands on fd 3 without close-on-exec; it must not
    // already be 3, where dup2 would keep the flag
    int child = sv[1] == kChildControlFd ? fcntl(sv[1], F_DUPFD_CLOEXEC, 10) : sv[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, child, kChildControlFd);
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error number instead of setting errno, which is why the message
    // below uses rc.
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the child's end closed here, recv returns 0 as soon as the simulator dies. Left open, a
    // dead simulator would show only as a timeout.
    close(sv[1]);
    if (child != sv[1]) close(child);
    if (rc != 0) {
        close(sv[0]);
        pid_ = -1;
        why_ = std::string("posix_spawn: ") + strerror(rc);
        return;
    }
    ctl_ = sv[0];
    // a refused start (key, sockets) ends the process at once
    Json a = Request({{"op", "stats"}}, 20000);
    if (!a.value("ok", false)) why_ = "the simulator did not start: " + a.value("error", std::string("?"));
}

CtrlSim::~CtrlSim() {
    if (ctl_ >= 0) {
        // The answer is ignored: a simulator that doesn't quit is killed below.
        Request({{"op", "quit"}}, 5000);
        close(ctl_);
    }
    if (pid_ <= 0) return;
    int status;
    // Polls for up to 500 times 10 ms, about 5 seconds, then kills. The final waitpid reaps the
    // child so that no zombie stays.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        sleep_ms(10);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

// Sends one JSON line and waits for one line back. Failures come back as an object with ok false
// and an error text, so callers check ok.
Json CtrlSim::Request(const Json &request, int timeout_ms) {
    auto failed = [](const std::string &why) { return Json{{"ok", false}, {"error", why}}; };
    if (ctl_ < 0) return failed("no simulator");
    std::string line = request.dump() + "\n";
    for (size_t off = 0; off < line.size();) {
        // A stream socket may take only part of the line, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into an error here instead of a SIGPIPE that would end the test process.
        ssize_t n = send(ctl_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(std::string("control channel: ") + strerror(errno));
        off += static_cast<size_t>(n);
    }
    struct timespec start;
    __real_clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string answer = buf_.substr(0, nl);
            // Bytes after the newline stay in buf_ for the next call, since one recv may bring
            // more than a line.
            buf_.erase(0, nl + 1);
            // With exceptions off, a malformed line gives a discarded value instead of a throw.
            return Json::parse(answer, nullptr, false);
        }
        struct timespec now;
        __real_clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2000 -
        // 800 = 1200 ms, which leaves 3800 of 5000.
        long left = timeout_ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        struct pollfd p{ctl_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0)
            return failed("no answer to " + request.value("op", std::string()) + " within " +
                          std::to_string(timeout_ms) + " ms");
        char chunk[65536];
        ssize_t n = recv(ctl_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed("the simulator ended");
        buf_.append(chunk, static_cast<size_t>(n));
    }
}

// Reads the whole file anew at each call. A missing file gives an empty list, and a line that
// isn't valid JSON gives a discarded value in its place.
std::vector<Json> CtrlSim::Log() const {
    std::vector<Json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(Json::parse(line, nullptr, false));
    return out;
}

std::string Hex(const uint8_t *data, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 15];
    }
    return s;
}

std::vector<uint8_t> Unhex(const std::string &hex) {
    std::vector<uint8_t> out;
    // Takes digits in pairs and drops an odd last one: "0a1" gives the single byte 0x0a.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace tg_test
