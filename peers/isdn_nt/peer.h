#ifndef PEERS_ISDN_NT_PEER_H
#define PEERS_ISDN_NT_PEER_H
// The ISDN peer: libpri's Q.921/Q.931 on the far end of the board's E1
// line, driven by text commands and telling what happens in text reports
// (README.md).  Written from Q.921/Q.931 and libpri's API alone; it shares
// only the line's record layout with the board.
//
// Time: in virtual time libpri's clock is the time of the last `advance`,
// and each advance is one step: line records in, libpri's due timers,
// queued commands, then `done` with libpri's next deadline.  In real time
// the host clock runs and commands are carried out as they arrive.
#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "peers/isdn_nt/control.h"
#include "peers/isdn_nt/lapd_kind.h"
#include "peers/isdn_nt/libpri.h"
#include "peers/isdn_nt/pcap.h"

namespace isdn_nt {

struct Options {
    int line_fd = -1;     // inherited line socket
    std::string listen;   // or: listen here for one connection
    int ctl_fd = -1;      // control channel; -1: reports on stdout, no commands
    bool virtual_clock = false;
    bool network = true;  // libpri's side
    std::string pcap;     // capture of the line; empty: none
    bool verbose = false;
};

class Peer {
public:
    explicit Peer(const Options &o);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    // Runs until `quit` (exit status 0 after `bye`) or a fatal fault.
    int run();

    // libpri's callbacks land here.
    int pri_read(uint8_t *buf, int len);
    int pri_write(const uint8_t *buf, int len);
    void pri_text(bool is_error, const char *text);

private:
    enum class Action { Drop, Hold, Dup };
    struct Rule {
        Dir dir;
        int kind;   // Kind, or -1 for any
        Action action;
        long left;  // frames still to act on; -1: all
    };
    struct Held {
        Dir dir;
        Bytes frame;
    };
    struct Call {
        q931_call *call;
        int channel;   // libpri's channel encoding, as its events carry it
        bool hung_up;  // the application has called pri_hangup
    };
    enum class OnRing { Hold, Answer, Refuse };

    // ---- line (peer_line.cpp) ----
    bool open_line();
    void send_line_record(uint8_t type, const uint8_t *data, size_t len);
    void send_line_conditions(uint8_t conditions, uint16_t crc4_errors);
    void take_line_records();
    void from_board(const Bytes &frame);
    void pass_arrived();
    void from_libpri(const Bytes &frame);
    void filtered(Dir dir, const Bytes &frame);
    void deliver(Dir dir, const Bytes &frame);
    bool line_carries_frames() const;

    // ---- libpri (peer_calls.cpp) ----
    void start_pri();
    void feed_libpri();
    void run_schedule();
    bool next_deadline(uint64_t *us);
    void handle(pri_event *e);
    int add_call(q931_call *c, int channel);
    int call_id(q931_call *c) const;
    void forget_call(q931_call *c);
    std::string clear_calls(int channel);  // the ids cleared
    std::string call_keys(q931_call *c, int cref, int channel) const;

    // ---- commands (peer_commands.cpp) ----
    struct CommandRow {
        const char *name;
        std::string (Peer::*fn)(const std::vector<std::string> &);
        bool needs_libpri;  // false: carried out even before libpri starts
    };
    static const CommandRow *command_row(const std::string &name);
    void carry_out_queued();
    void carry_out(const std::string &line);
    // Each returns an empty text, or what was wrong.
    std::string cmd_filter(const std::vector<std::string> &a);
    std::string cmd_release_swap(const std::vector<std::string> &a);
    std::string cmd_insert(const std::vector<std::string> &a);
    std::string cmd_line(const std::vector<std::string> &a);
    std::string cmd_timer(const std::vector<std::string> &a);
    std::string cmd_reset(const std::vector<std::string> &a);
    std::string cmd_setup(const std::vector<std::string> &a);
    std::string cmd_on_call(const std::vector<std::string> &a);
    std::string cmd_policy(const std::vector<std::string> &a);
    std::string cmd_status(const std::vector<std::string> &a);

    // ---- control (peer.cpp) ----
    void start();
    void report(const std::string &line);
    void error(const std::string &text);
    void step(uint64_t now_us);
    int run_virtual();
    int run_real();
    int bye();

    Options opt_;
    Control ctl_;
    Pcap pcap_;
    int line_fd_ = -1;
    int listen_fd_ = -1;
    bool line_closed_ = false;
    uint8_t conditions_ = 0;  // what the peer last put on the line

    pri *ctrl_ = nullptr;
    std::deque<Bytes> arrived_;    // the board's frames, not yet filtered
    std::deque<Bytes> to_libpri_;  // frames for libpri's next reads
    bool feeding_ = false;
    std::vector<Rule> rules_;
    std::deque<Held> held_;
    std::deque<std::string> queued_;  // commands waiting for the next step

    std::map<int, Call> calls_;  // by the peer's call number
    int next_call_ = 1;
    OnRing on_ring_ = OnRing::Hold;
    int refuse_cause_ = 0;
    bool release_on_hangup_req_ = true;
    bool link_up_ = false;

    unsigned errors_ = 0;
    std::string text_[2];  // libpri's unfinished message and error lines
};

}  // namespace isdn_nt

#endif
