// A board network of two namespaces, for tests that cross a real link.
#include "tests/support/netlab.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pal/pal.h"

namespace netlab {
namespace {

// Open descriptors keep the namespaces alive and let setns return to them. They are -1 until a
// setup function fills them in, and only setup_nat sets g_nat_ns.
int g_board_ns = -1, g_peer_ns = -1, g_nat_ns = -1;

void sleep_ms(int ms) {
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The child's failure report reaches the parent through its exit status.
[[noreturn]] void skip(const char *why) {
    // Ends the whole process, so it belongs only in the child forked by run_child, which turns
    // kLabSkip into a skipped test.
    fprintf(stderr, "netlab: %s\n", why);
    _exit(kLabSkip);
}

// The descriptor stays tied to the namespace that is current now, even after the caller moves on
// to another.
int open_ns() { return open("/proc/self/ns/net", O_RDONLY); }

void mac_of(const char *ifname, uint8_t mac[6]) {
    // A socket belongs to the namespace it was created in, so the name is looked up where the
    // caller currently is.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    ASSERT_EQ(ioctl(fd, SIOCGIFHWADDR, &ifr), 0) << ifname;
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    close(fd);
}

bool running(const char *ifname) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    // A veth end counts as running only while its other end is up too, so both must be brought up
    // before waiting for this.
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
    close(fd);
    return up;
}

// Names the process by number because the path is opened by ip, for which /proc/self would be ip
// itself.
std::string ns_path(int fd) { return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd); }

void wait_running(const char *ifname) {
    // Up to 200 waits of 10 ms, about 2 s.
    for (int i = 0; i < 200 && !running(ifname); ++i) sleep_ms(10);
    if (!running(ifname)) skip("the veth pair does not come up");
}

constexpr const char *kNatRules =
    "table ip nat {\n"
    "  chain postrouting {\n"
    "    type nat hook postrouting priority srcnat; policy accept;\n"
    "    oifname \"outer\" ip saddr 192.0.2.0/24 meta l4proto udp masquerade to :40000-40099\n"
    "  }\n"
    "}\n";

// board -- eth0/inner -- router -- outer/peer -- peer
void setup_nat() {
    if (geteuid() != 0) skip("needs root for network namespaces");
    if (cmd({"nft", "--version"}) != 0) skip("nft is missing (Debian package nftables)");
    // unshare moves the process into the new namespace at once, so its handle is opened before the
    // next round leaves it. Commands run in forked children, which inherit the current namespace.
    for (int *ns : {&g_board_ns, &g_nat_ns, &g_peer_ns}) {
        if (unshare(CLONE_NEWNET) != 0) skip("unshare(CLONE_NEWNET) refused");
        *ns = open_ns();
        if (*ns < 0) skip("cannot open the namespaces");
        if (cmd({"ip", "link", "set", "lo", "up"}) != 0) skip("ip is missing");
    }
    // Both pairs are made from the router's namespace: inner and outer stay here, while eth0 and
    // peer are created directly in the other two.
    ASSERT_EQ(setns(g_nat_ns, CLONE_NEWNET), 0);
    if (cmd({"ip", "link", "add", "inner", "type", "veth", "peer", "name", "eth0", "netns", ns_path(g_board_ns)}) != 0 ||
        cmd({"ip", "link", "add", "outer", "type", "veth", "peer", "name", "peer", "netns", ns_path(g_peer_ns)}) != 0)
        skip("cannot make the veth pairs");
    cmd({"ip", "addr", "add", "192.0.2.254/24", "dev", "inner"});
    cmd({"ip", "addr", "add", "198.51.100.254/24", "dev", "outer"});
    cmd({"ip", "link", "set", "inner", "up"});
    cmd({"ip", "link", "set", "outer", "up"});
    cmd({"sysctl", "-qw", "net.ipv4.ip_forward=1"});
    // The process ID keeps the rule files of parallel runs apart; the file is removed once nft has
    // loaded it.
    std::string rules = "nat-" + std::to_string(getpid()) + ".nft";  // in the board root
    FILE *f = fopen(rules.c_str(), "w");
    if (!f) skip("cannot write the ruleset");
    fputs(kNatRules, f);
    fclose(f);
    if (cmd({"nft", "-f", rules}) != 0) skip("nft refuses the masquerade ruleset");
    unlink(rules.c_str());
    enter_peer();
    cmd({"ip", "addr", "add", "198.51.100.1/24", "dev", "peer"});
    cmd({"ip", "link", "set", "peer", "up"});
    cmd({"ip", "route", "add", "224.0.0.0/4", "dev", "peer"});
    enter_board();
    if (pal_mark_board_netns() != 0) skip("cannot mark the board namespace");
    cmd({"ip", "addr", "add", "192.0.2.1/24", "dev", "eth0"});
    cmd({"ip", "link", "set", "eth0", "up"});
    cmd({"ip", "route", "add", "default", "via", "192.0.2.254"});
    cmd({"ip", "route", "add", "224.0.0.0/4", "dev", "eth0"});
    // The router has already brought inner up, so eth0 can find its carrier here.
    wait_running("eth0");
    cmd({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
}

void setup() {
    if (geteuid() != 0) skip("needs root for network namespaces");
    if (unshare(CLONE_NEWNET) != 0) skip("unshare(CLONE_NEWNET) refused");
    // This handle must be taken before the second unshare, which leaves the board's namespace for
    // the peer's.
    g_board_ns = open_ns();
    if (unshare(CLONE_NEWNET) != 0) skip("second unshare(CLONE_NEWNET) refused");
    g_peer_ns = open_ns();
    if (g_board_ns < 0 || g_peer_ns < 0) skip("cannot open the namespaces");
    // Still in the peer's namespace. As the first use of ip, this also shows whether the tool is
    // there.
    if (cmd({"ip", "link", "set", "lo", "up"}) != 0) skip("ip is missing");
    enter_board();
    if (pal_mark_board_netns() != 0) skip("cannot mark the board namespace");
    if (cmd({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "peer", "netns", ns_path(g_peer_ns)}) != 0)
        skip("cannot make a veth pair");
    cmd({"ip", "link", "set", "lo", "up"});
    cmd({"ip", "addr", "add", "10.10.10.2/24", "dev", "eth0"});
    cmd({"ip", "link", "set", "eth0", "up"});
    cmd({"ip", "route", "add", "224.0.0.0/4", "dev", "eth0"});
    enter_peer();
    cmd({"ip", "addr", "add", "10.10.10.1/24", "dev", "peer"});
    cmd({"ip", "link", "set", "peer", "up"});
    cmd({"ip", "route", "add", "224.0.0.0/4", "dev", "peer"});
    enter_board();
    // Waits only now, because eth0 has no carrier until the peer's end has been brought up above.
    wait_running("eth0");
    // no router solicitations or DAD chatter in the captures
    cmd({"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
}

}  // namespace

// Never returns and replaces the standard descriptors, so it is called only in a forked child. If
// the program cannot be executed the status is 127, as in a shell.
void exec_with(const std::vector<std::string> &argv, int in, int out, int err) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

sockaddr_in addr(uint32_t host_order, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host_order);
    return a;
}

// Moves the calling thread only. Sockets opened earlier stay in their old namespace, while
// processes forked later start in the new one.
void enter_peer() { ASSERT_EQ(setns(g_peer_ns, CLONE_NEWNET), 0); }
void enter_board() { ASSERT_EQ(setns(g_board_ns, CLONE_NEWNET), 0); }

// Whatever start opens or forks stays in the peer's namespace after the caller is back in the
// board's.
void in_peer(const std::function<void()> &start) {
    enter_peer();
    start();
    enter_board();
}

// Returns the program's exit status, or -1 if the pipe or fork fails or a signal ended the
// program. Output is appended to out when it is given and discarded otherwise; error output is
// always discarded.
int cmd(const std::vector<std::string> &argv, std::string *out) {
    int pipefd[2] = {-1, -1};
    if (out && pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        exec_with(argv, null, out ? pipefd[1] : null, null);
    }
    if (out) {
        // The parent's copy of the write end must go, or the read loop would never see the end of
        // the output. Reading comes before waitpid so that a program filling the pipe is not left
        // blocked.
        close(pipefd[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void peer_mac(uint8_t mac[6]) {
    enter_peer();
    mac_of("peer", mac);
    enter_board();
}

void board_mac(uint8_t mac[6]) { mac_of("eth0", mac); }

void run_child(const std::function<void()> &child) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Namespace changes made here end with the child, so the test process keeps its own
        // network.
        child();
        fflush(stdout);
        // Assertion failures are recorded in the child's copy of the test state, so only the exit
        // status can carry them to the parent. _exit keeps the child from running the parent's
        // exit handlers.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the lab child died";
    if (WEXITSTATUS(status) == kLabSkip) GTEST_SKIP() << "network namespaces unavailable (see stderr)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the lab child (above)";
}

void run(const std::function<void()> &body) {
    run_child([&] {
        setup();
        body();
    });
}
void run_nat(const std::function<void()> &body) {
    run_child([&] {
        setup_nat();
        body();
    });
}

namespace {
std::string read_text(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    // An unreadable file gives an empty text; spawn relies on this while the new process has not
    // created its log yet.
    if (!f) return text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
    return text;
}
}  // namespace

// Starts a program in the peer's namespace and returns once it has printed a line "ready". On
// failure it returns -1 with the reason in why, and the program is no longer running.
pid_t spawn(const std::vector<std::string> &argv, std::string *why) {
    static int n = 0;
    // Process ID and counter together give each program its own log.
    const std::string log = "proc-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".log";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = -1;
    in_peer([&] {
        // Forked inside in_peer so that the child inherits the peer's namespace; the parent goes
        // on to return to the board's.
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDONLY);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            exec_with(argv, null, out, out);
        }
    });
    if (pid < 0) {
        *why = "fork failed";
        return -1;
    }
    for (int i = 0; i < 500; ++i) {
        std::string text = read_text(log);
        // Matches "ready" only as a complete line, first or later: "boot\nready\n" counts, "not
        // ready\n" does not.
        if (text.rfind("ready\n", 0) == 0 || text.find("\nready\n") != std::string::npos) return pid;
        int status;
        // This also collects the ended child, so no stop is needed on this path.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            *why = argv[0] + " ended: " + text;
            return -1;
        }
        sleep_ms(10);
    }
    *why = argv[0] + " not ready within 5 s: " + read_text(log);
    stop(pid);
    return -1;
}

void stop(pid_t pid) {
    // Besides skipping a failed spawn, this keeps 0 and -1 away from kill, where they would mean
    // the process group and every reachable process.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    // Allows about 3 s for an orderly end before SIGKILL, after which the wait may block because
    // the signal cannot be ignored.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        sleep_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

bool have_tshark() { return cmd({"tshark", "-v"}) == 0; }

bool Capture::start(std::string *why) {
    if (!have_tshark()) {
        *why = "tshark is missing";
        return false;
    }
    static int n = 0;
    file_ = "peer-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".pcapng";
    std::string log = file_ + ".log";
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
        // A negative netns_ selects the peer's namespace. The switch happens in the child, so the
        // parent stays where it is.
        if (netns_ < 0) {
            enter_peer();
        } else if (setns(netns_, CLONE_NEWNET) != 0) {
            _exit(126);
        }
        int null = open("/dev/null", O_RDWR);
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // tshark announces the start of the capture on its error output, which goes to the log
        // polled below.
        exec_with({"tshark", "-n", "-i", ifname_, "-w", file_}, null, null, err);
    }
    if (pid_ < 0) {
        *why = "fork failed";
        return false;
    }
    // capturing once it says so
    for (int i = 0; i < 1000; ++i) {
        FILE *f = fopen(log.c_str(), "r");
        char text[512] = "";
        if (f) {
            size_t got = fread(text, 1, sizeof text - 1, f);
            text[got] = '\0';
            fclose(f);
        }
        if (strstr(text, "Capture started")) {
            sleep_ms(200);  // dumpcap reports before its filter is attached
            return true;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process has been collected, so its number is forgotten; the destructor must not
            // signal a later process that reuses it.
            pid_ = -1;
            *why = std::string("tshark ended: ") + text;
            return false;
        }
        sleep_ms(10);
    }
    *why = "tshark does not start capturing";
    return false;
}

// Ends the capture, then has a second tshark read the file and print the chosen fields of the
// frames matching filter. Gives one row per printed line, or none if no capture is running.
std::vector<std::vector<std::string>> Capture::stop(const std::string &filter, const std::vector<std::string> &fields) {
    std::vector<std::vector<std::string>> rows;
    if (pid_ < 0) return rows;
    sleep_ms(300);  // let the last frames reach the file
    // SIGINT lets tshark finish its file, and the wait below makes sure that is done before the
    // file is read.
    kill(pid_, SIGINT);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    std::vector<std::string> argv = {"tshark", "-n", "-r", file_, "-o", "ip.check_checksum:TRUE",
                                     "-o", "udp.check_checksum:TRUE", "-Y", filter, "-T", "fields",
                                     "-E", "separator=/t"};
    // TCP's only when asked: a segment failing it is not reassembled, and
    // a peer's own segments leave with their checksum still to fill in
    for (const auto &f : fields)
        if (f == "tcp.checksum.status") argv.insert(argv.begin() + 4, {"-o", "tcp.check_checksum:TRUE"});
    for (const auto &f : fields) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    std::string out;
    cmd(argv, &out);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        std::vector<std::string> cols;
        size_t c = 0;
        for (;;) {
            size_t t = line.find('\t', c);
            // Empty columns are kept so that positions match fields: "a\t\tb" gives "a", "" and
            // "b".
            cols.push_back(line.substr(c, t == std::string::npos ? std::string::npos : t - c));
            if (t == std::string::npos) break;
            c = t + 1;
        }
        rows.push_back(cols);
    }
    return rows;
}

// Covers a capture that was never stopped, including one whose start timed out with pid_ still
// set. The wait keeps it from remaining as a zombie.
Capture::~Capture() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace netlab
