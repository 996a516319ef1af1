#ifndef TESTS_SUPPORT_NT_PEER_H
#define TESTS_SUPPORT_NT_PEER_H
// The ISDN peer isdn_nt (peers/isdn_nt, libpri) in a process of its own,
// on the far end of the board's E1 line, driven from a test: its commands
// and reports are those of peers/isdn_nt/README.md.
//
// Virtual time: the peer moves only when stepped.  Its pass runs every
// 1 ms of the test's scheduler, added before the stack's passes: the
// models' pass, the peer's step (skipped when the board sent nothing, no
// command waits and libpri's next deadline is later), the models' pass.
//
//   tg_test::NtPeer peer;                        // far end: hw_models_take_line_fd()
//   sched.add("isdn_nt", 1'000'000, peer.pass_of(sched));
//   isdn_test::add_stack_passes(sched);
//   peer.command("setup 1 1234");
//   sched.run_for(2'000'000'000);
//   EXPECT_EQ(1u, peer.events("RING").size());
//   EXPECT_TRUE(peer.finish());                  // quit: "bye 0", exit status 0
//
// Each wait for the peer has a limit of 10 s of host time; past it the test
// fails with the peer's last reports and the peer is killed.
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tg_test {

class PassScheduler;

// One report line of the peer.
struct NtReport {
    std::string kind;  // event, frame, dropped, held, log, error, done, bye
    std::string name;  // an event's name; a frame's direction (to-board, to-peer)
    std::map<std::string, std::string> keys;  // an event's key=value pairs
    std::vector<uint8_t> frame;                // frame, dropped, held
    std::string line;                          // as the peer wrote it
    uint64_t at_us = 0;                        // the peer's time of the step

    std::string key(const std::string &k) const;
    long num(const std::string &k) const;  // -1 when absent or not a number
};

struct NtPeerOptions {
    int line_fd = -1;         // the line's far end (taken over); -1: hw_models_take_line_fd()
    std::string listen;       // instead: --listen PATH; the start waits until it listens
    bool real_clock = false;  // --clock real (no steps: wait_for)
    std::string side = "network";
    std::string pcap = "nt.pcap";  // in the board root; empty: none
    bool verbose = false;
};

class NtPeer {
public:
    explicit NtPeer(NtPeerOptions o = {});
    ~NtPeer();  // kills a peer that did not finish
    NtPeer(const NtPeer &) = delete;
    NtPeer &operator=(const NtPeer &) = delete;

    // Running and no wait failed.
    bool ok() const { return pid_ > 0 && !failed_; }
    // Queued at the peer; carried out at its next step (at once in real time).
    void command(const std::string &line);
    // One step at now_us: advance, the reports, done.  False on a failure.
    bool step(uint64_t now_us);
    // The pass described above, at the scheduler's time.
    void pass(uint64_t now_ns);
    std::function<void()> pass_of(PassScheduler &sched);
    // Real time: collects reports until pred() holds; false at the limit.
    bool wait_for(const std::function<bool()> &pred, int limit_ms = 10000);

    const std::vector<NtReport> &reports() const { return reports_; }
    std::vector<NtReport> events(const std::string &name) const;
    std::vector<std::vector<uint8_t>> frames(const std::string &dir) const;
    std::vector<std::string> errors() const;
    void clear_reports() { reports_.clear(); }
    std::optional<uint64_t> deadline_us() const { return deadline_; }
    uint64_t steps() const { return steps_; }
    // The last n reports as text, for failure messages.
    std::string last_reports(size_t n = 30) const;

    // quit: the peer answers "bye <errors>" (errors it reported) and exits
    // with status 0.
    bool finish(unsigned errors = 0);

private:
    bool read_one();
    bool read_reports(const std::function<bool(const NtReport &)> &until, int limit_ms);
    void fail(const std::string &why);
    void stop();

    pid_t pid_ = -1;
    int ctl_ = -1;
    bool failed_ = false;
    bool started_ = false;  // stepped at least once
    unsigned pending_ = 0;  // commands not yet carried out
    unsigned seen_out_ = 0;
    uint64_t now_us_ = 0;
    uint64_t steps_ = 0;
    std::optional<uint64_t> deadline_;
    std::vector<NtReport> reports_;
};

}  // namespace tg_test

#endif
