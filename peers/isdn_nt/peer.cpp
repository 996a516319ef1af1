// The peer's run: start, the virtual-time and real-time loops, reports.
#include "peers/isdn_nt/peer.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "peers/isdn_nt/words.h"

namespace isdn_nt {

Peer::Peer(const Options &o) : opt_(o), ctl_(o.ctl_fd) {
    if (o.virtual_clock) clock_use_virtual();
}

Peer::~Peer() {
    if (line_fd_ >= 0) close(line_fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
}

void Peer::report(const std::string &line) { ctl_.send(line); }

void Peer::error(const std::string &text) {
    ++errors_;
    report("error " + text);
}

int Peer::bye() {
    report("bye " + std::to_string(errors_));
    return 0;
}

int Peer::run() {
    if (!opt_.pcap.empty() && !pcap_.open(opt_.pcap, opt_.network)) {
        fprintf(stderr, "isdn_nt: cannot create %s: %s\n", opt_.pcap.c_str(), strerror(errno));
        return 2;
    }
    if (!open_line()) return 2;
    return opt_.virtual_clock ? run_virtual() : run_real();
}

// A clean line first, so that the board's layer 1 comes up; then the
// commands that set the peer up (filters, line, answers), then libpri,
// which starts its data link at once.  In virtual time this is the first
// step, at the board's time.
void Peer::start() {
    send_line_conditions(0, 0);
    carry_out_queued();
    start_pri();
}

// One step of virtual time.  Records the board sent before the test's
// advance are already waiting here; frames sent here are waiting at the
// board before `done` leaves.  The board's frames are taken (and
// captured) before libpri starts in the first step: they were on the line
// first.
void Peer::step(uint64_t now_us) {
    clock_set_us(now_us);
    take_line_records();
    if (!ctrl_) start();
    pass_arrived();
    run_schedule();
    carry_out_queued();
    run_schedule();
}

int Peer::run_virtual() {
    std::string line;
    for (;;) {
        if (!ctl_.next_line(&line)) {
            if (!ctl_.fill(true)) return 3;  // the test is gone
            continue;
        }
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        if (w[0] == "quit") return bye();  // what is still queued never gets its step
        if (w[0] != "advance") {
            queued_.push_back(line);
            continue;
        }
        uint64_t t = clock_now_us();
        uint64_t asked;
        if (w.size() != 2 || !parse_u64(w[1], &asked))
            error("advance: not a time in microseconds: " + line);
        else if (asked < t)
            error("advance: " + w[1] + " is before the peer's time " + std::to_string(t));
        else
            t = asked;
        step(t);
        uint64_t next;
        report(next_deadline(&next) ? "done " + std::to_string(next) : "done none");
    }
}

int Peer::run_real() {
    start();
    run_schedule();
    std::string line;
    for (;;) {
        int timeout = -1;
        uint64_t next;
        if (next_deadline(&next)) {
            const uint64_t now = clock_now_us();
            const uint64_t ms = next <= now ? 0 : (next - now + 999) / 1000;
            timeout = ms > 60000 ? 60000 : int(ms);
        }
        pollfd fds[2] = {{line_fd_, POLLIN, 0}, {ctl_.fd(), POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
            fprintf(stderr, "isdn_nt: poll: %s\n", strerror(errno));
            return 2;
        }
        if (fds[0].revents) {
            take_line_records();
            pass_arrived();
            if (line_closed_ && ctl_.fd() < 0) return bye();  // nobody to wait for
        }
        if (fds[1].revents) {
            if (!ctl_.fill(false)) return bye();
            while (ctl_.next_line(&line)) {
                const std::vector<std::string> w = words(line);
                if (!w.empty() && w[0] == "quit") return bye();
                carry_out(line);
            }
        }
        run_schedule();
    }
}

}  // namespace isdn_nt
