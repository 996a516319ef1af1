/*
 * Runs the peer process at one end of a socket pair and turns a test's calls into messages on it.
 * Each message that comes back passes through read_one() and parse() into reports_, which the
 * query methods filter. In virtual time pass() decides whether a step is due, and step() sends the
 * advance and collects reports up to the closing "done"; wait_for() collects them without
 * stepping. Errors end in fail(), which records a test failure and kills the process, after which
 * commands and steps do nothing.
 */
#include "tests/support/nt_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/hw/e1_line.h"
#include "platform/hw/hw_models.h"
#include "tests/support/pass_scheduler.h"

extern char **environ;
// The host's clock, past the boundary's virtual time.
extern "C" int __real_clock_gettime(clockid_t, struct timespec *);

namespace tg_test {
namespace {

constexpr int kLineFd = 3, kCtlFd = 4;  // where the peer finds them
constexpr int kLimitMs = 10000;

// Limits are measured on this clock because the virtual one stands still while the test's thread
// waits, so a silent peer would never time out.
uint64_t host_ms() {
    timespec ts;
    __real_clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Two digits make a byte: "0a1f" gives 0x0a, 0x1f. An odd length leaves *out as it was; a bad pair
// leaves the bytes decoded before it.
bool unhex(const std::string &s, std::vector<uint8_t> *out) {
    if (s.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char *end = nullptr;
        const std::string two = s.substr(i, 2);
        const long v = strtol(two.c_str(), &end, 16);
        if (*end) return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

NtReport parse(const std::string &line, uint64_t at_us) {
    NtReport r;
    r.line = line;
    r.at_us = at_us;
    std::istringstream in(line);
    in >> r.kind;
    if (r.kind == "event") {
        in >> r.name;
        // Pairs are split at their first '=', so "a=1=2" stores "1=2" under "a". A word without
        // '=' is dropped, and a repeated key keeps its last value.
        std::string kv;
        while (in >> kv) {
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) r.keys[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    } else if (r.kind == "frame" || r.kind == "dropped" || r.kind == "held") {
        std::string h;
        in >> r.name >> h;
        unhex(h, &r.frame);
    } else if (r.kind == "done" || r.kind == "bye") {
        in >> r.name;
    }
    return r;
}

}  // namespace

std::string NtReport::key(const std::string &k) const {
    const auto it = keys.find(k);
    return it == keys.end() ? "" : it->second;
}

// The empty check is needed because strtol reads "" as 0 and stops at its end. "12ms" gives -1
// too, so a genuine -1 cannot be told from a missing value.
long NtReport::num(const std::string &k) const {
    const std::string v = key(k);
    char *end = nullptr;
    const long n = strtol(v.c_str(), &end, 10);
    return v.empty() || *end ? -1 : n;
}

NtPeer::NtPeer(NtPeerOptions o) {
    int ctl[2];
    // SOCK_SEQPACKET keeps message boundaries: one send is one command and one recv is one report,
    // with no framing needed.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ctl) != 0) {
        fail(std::string("socketpair: ") + strerror(errno));
        return;
    }
    ctl_ = ctl[0];
    int line = -1;
    if (o.listen.empty()) {
        line = o.line_fd >= 0 ? o.line_fd : hw_models_take_line_fd();
        if (line < 0) {
            close(ctl[1]);
            fail("no far end of the line to give the peer");
            return;
        }
    }
    // Above the numbers the peer gets them on, so that no dup2 meets another.
    const int line_high = line >= 0 ? fcntl(line, F_DUPFD_CLOEXEC, 10) : -1;
    // Were the control end still descriptor 3, the line's dup2 onto 3 would replace it before it
    // was copied to 4.
    const int ctl_high = fcntl(ctl[1], F_DUPFD_CLOEXEC, 10);
    if (line >= 0) close(line);
    close(ctl[1]);

    std::vector<std::string> args = {TG_ISDN_NT, "--ctl-fd", std::to_string(kCtlFd),
                                     "--clock", o.real_clock ? "real" : "virtual", "--side", o.side};
    if (o.listen.empty()) args.insert(args.end(), {"--line-fd", std::to_string(kLineFd)});
    else args.insert(args.end(), {"--listen", o.listen});
    if (!o.pcap.empty()) args.insert(args.end(), {"--pcap", o.pcap});
    if (o.verbose) args.push_back("--verbose");
    std::vector<char *> argv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (line_high >= 0) posix_spawn_file_actions_adddup2(&fa, line_high, kLineFd);
    posix_spawn_file_actions_adddup2(&fa, ctl_high, kCtlFd);
    // File actions run in the order they were added, so this must follow the dup2s: it also closes
    // the high copies they read from.
    posix_spawn_file_actions_addclosefrom_np(&fa, kCtlFd + 1);  // nothing else of the test
    const int rc = posix_spawn(&pid_, TG_ISDN_NT, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (line_high >= 0) close(line_high);
    close(ctl_high);
    // posix_spawn returns its error number instead of setting errno. pid_ is reset because its
    // value is unspecified after a failure, and stop() would signal whatever it held.
    if (rc != 0) {
        pid_ = -1;
        fail(std::string("cannot start " TG_ISDN_NT ": ") + strerror(rc));
        return;
    }
    if (!o.listen.empty())
        read_reports([](const NtReport &r) { return r.kind == "event" && r.name == "LISTENING"; }, kLimitMs);
}

NtPeer::~NtPeer() { stop(); }

// Can be called repeatedly, since both members go back to -1. SIGKILL cannot be ignored, so the
// waitpid that reaps the child does not hang on an unwilling peer.
void NtPeer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (ctl_ >= 0) close(ctl_);
    ctl_ = -1;
}

void NtPeer::fail(const std::string &why) {
    // Never cleared again, so ok() stays false for the rest of this object's life.
    failed_ = true;
    ADD_FAILURE() << "isdn_nt: " << why << "\nits last reports:\n" << last_reports();
    stop();
}

void NtPeer::command(const std::string &line) {
    if (!ok()) return;
    // MSG_NOSIGNAL turns a write to an ended peer into an error return; a SIGPIPE would end the
    // whole test program.
    if (send(ctl_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
        fail("cannot send \"" + line + "\": " + strerror(errno));
        return;
    }
    ++pending_;
}

// Takes one report (the peer has one ready); false when the peer ended.
bool NtPeer::read_one() {
    char buf[65536];
    const ssize_t got = recv(ctl_, buf, sizeof buf, 0);
    if (got <= 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        // The child is already reaped here, so the pid is forgotten before fail() reaches stop(),
        // which would otherwise signal a number that may belong to another process.
        pid_ = -1;
        fail("ended (status " + std::to_string(status) + ")");
        return false;
    }
    reports_.push_back(parse(std::string(buf, size_t(got)), now_us_));
    return true;
}

// Reads reports until one satisfies `until` (it is kept too); false when
// the peer ends or the host-time limit passes first.
bool NtPeer::read_reports(const std::function<bool(const NtReport &)> &until, int limit_ms) {
    const uint64_t end = host_ms() + uint64_t(limit_ms);
    while (ok()) {
        const uint64_t now = host_ms();
        if (now >= end) {
            fail("no answer within " + std::to_string(limit_ms) + " ms of host time");
            return false;
        }
        pollfd p = {ctl_, POLLIN, 0};
        const int n = poll(&p, 1, int(end - now));
        // A timeout or an interrupted poll goes back to the clock check above, which ends the
        // wait.
        if (n <= 0) continue;
        if (!read_one()) return false;
        if (until(reports_.back())) return true;
    }
    return false;
}

bool NtPeer::step(uint64_t now_us) {
    if (!ok()) return false;
    // Set before the reports are read, since read_one() stamps each of them with it.
    now_us_ = now_us;
    const std::string adv = "advance " + std::to_string(now_us);
    if (send(ctl_, adv.data(), adv.size(), MSG_NOSIGNAL) != ssize_t(adv.size())) {
        fail("cannot send the advance");
        return false;
    }
    if (!read_reports([](const NtReport &r) { return r.kind == "done"; }, kLimitMs)) return false;
    // Copied, then removed from reports_, so that tests do not find the "done" of each step among
    // the reports.
    const NtReport done = reports_.back();
    reports_.pop_back();
    char *end = nullptr;
    const unsigned long long next = strtoull(done.name.c_str(), &end, 10);
    // "done 1500" sets the deadline to 1500 us; "done none", or text with a non-digit tail, leaves
    // no deadline.
    deadline_ = done.name == "none" || *end ? std::nullopt : std::optional<uint64_t>(next);
    pending_ = 0;
    started_ = true;
    ++steps_;
    return true;
}

void NtPeer::pass(uint64_t now_ns) {
    hw_models_poll();
    hw::Models *m = hw::models();
    const unsigned out = m && m->line ? m->line->records_out() : 0;
    const uint64_t now_us = now_ns / 1000;
    // Any change in the record count triggers a step. Time is rounded down to whole microseconds:
    // with a deadline of 1500, a pass at 1,499,999 ns counts as 1499 and is skipped, while one at
    // 1,500,000 ns steps.
    if (!started_ || out != seen_out_ || pending_ || (deadline_ && *deadline_ <= now_us)) {
        seen_out_ = out;
        step(now_us);
    }
    hw_models_poll();
}

// The returned function holds this peer and the scheduler by reference, so both must outlive its
// last call.
std::function<void()> NtPeer::pass_of(PassScheduler &sched) {
    return [this, &sched] { pass(sched.now()); };
}

// What pred() looks at may change without a report (the board's threads):
// it is asked again at least every 10 ms.
bool NtPeer::wait_for(const std::function<bool()> &pred, int limit_ms) {
    const uint64_t end = host_ms() + uint64_t(limit_ms);
    // pred() comes first, so reports already kept can satisfy it at once, even after the peer has
    // failed.
    while (!pred()) {
        if (!ok()) return false;
        const uint64_t now = host_ms();
        if (now >= end) {
            fail("what the test waited for did not come within " + std::to_string(limit_ms) + " ms of host time");
            return false;
        }
        pollfd p = {ctl_, POLLIN, 0};
        if (poll(&p, 1, int(std::min<uint64_t>(end - now, 10))) > 0 && !read_one()) return false;
    }
    return true;
}

std::vector<NtReport> NtPeer::events(const std::string &name) const {
    std::vector<NtReport> out;
    for (const auto &r : reports_)
        if (r.kind == "event" && r.name == name) out.push_back(r);
    return out;
}

// Only "frame" reports count; "dropped" and "held" ones carry bytes too but are left out.
std::vector<std::vector<uint8_t>> NtPeer::frames(const std::string &dir) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &r : reports_)
        if (r.kind == "frame" && r.name == dir) out.push_back(r.frame);
    return out;
}

std::vector<std::string> NtPeer::errors() const {
    std::vector<std::string> out;
    for (const auto &r : reports_)
        if (r.kind == "error") out.push_back(r.line);
    return out;
}

std::string NtPeer::last_reports(size_t n) const {
    std::string s;
    // With 50 reports and n = 30 this starts at index 20. The comparison keeps the unsigned
    // subtraction from wrapping when there are fewer than n.
    for (size_t i = reports_.size() > n ? reports_.size() - n : 0; i < reports_.size(); ++i)
        s += "  [" + std::to_string(reports_[i].at_us) + "] " + reports_[i].line + "\n";
    return s;
}

bool NtPeer::finish(unsigned errors) {
    if (!ok()) return false;
    const char quit[] = "quit";
    if (send(ctl_, quit, sizeof quit - 1, MSG_NOSIGNAL) != ssize_t(sizeof quit - 1)) {
        fail("cannot send quit");
        return false;
    }
    if (!read_reports([](const NtReport &r) { return r.kind == "bye"; }, kLimitMs)) return false;
    const std::string bye = reports_.back().line;
    int status = -1;
    // The exit gets a time limit of its own, polled with WNOHANG and 1 ms sleeps, because a plain
    // waitpid would block forever on a peer that said "bye" but kept running.
    const uint64_t end = host_ms() + kLimitMs;
    pid_t w = 0;
    while ((w = waitpid(pid_, &status, WNOHANG)) == 0 && host_ms() < end) poll(nullptr, 0, 1);
    if (w != pid_) {
        fail("did not exit after " + bye);
        return false;
    }
    // Already reaped, so the destructor's stop() must find nothing left to kill or close.
    pid_ = -1;
    close(ctl_);
    ctl_ = -1;
    const std::string want = "bye " + std::to_string(errors);
    EXPECT_EQ(want, bye) << "its last reports:\n" << last_reports();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return bye == want && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tg_test
