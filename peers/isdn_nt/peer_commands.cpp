// The peer's commands (README.md): the line and its filters, libpri's
// timers, and what the application does on its calls.
#include <strings.h>

#include "peers/isdn_nt/peer.h"
#include "peers/isdn_nt/words.h"
#include "platform/hw/e1_line_proto.h"

namespace isdn_nt {
namespace {

// Called numbers go out as "unknown type, ISDN numbering plan" (Q.931 4.5.8).
constexpr int kCalledPlan = PRI_UNKNOWN | PRI_NPI_E163_E164;
constexpr long kMaxCause = 127;

bool parse_channel(const std::string &s, long *ch) { return parse_num(s, 1, 31, ch); }

bool parse_conditions(const std::string &s, uint8_t *out) {
    static const struct {
        const char *name;
        uint8_t bit;
    } kConds[] = {{"los", E1_COND_LOS}, {"ais", E1_COND_AIS}, {"lfa", E1_COND_LFA},
                  {"lmfa", E1_COND_LMFA}, {"rai", E1_COND_RAI}};
    long n;
    if (parse_num(s, 0, 0xFF, &n)) {
        *out = uint8_t(n);
        return true;
    }
    if (s == "clean") {
        *out = 0;
        return true;
    }
    uint8_t bits = 0;
    size_t at = 0;
    while (at <= s.size()) {
        const size_t end = s.find_first_of(",+", at);
        const std::string name = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        bool known = false;
        for (const auto &c : kConds) {
            if (strcasecmp(name.c_str(), c.name) == 0) {
                bits |= c.bit;
                known = true;
            }
        }
        if (!known) return false;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    *out = bits;
    return true;
}

}  // namespace

const Peer::CommandRow *Peer::command_row(const std::string &name) {
    static const CommandRow kCommands[] = {
        {"filter", &Peer::cmd_filter, false},        {"line", &Peer::cmd_line, false},
        {"ring", &Peer::cmd_policy, false},          {"hangup_req", &Peer::cmd_policy, false},
        {"status", &Peer::cmd_status, false},        {"release", &Peer::cmd_release_swap, true},
        {"swap", &Peer::cmd_release_swap, true},     {"insert", &Peer::cmd_insert, true},
        {"timer", &Peer::cmd_timer, true},           {"reset", &Peer::cmd_reset, true},
        {"setup", &Peer::cmd_setup, true},           {"information", &Peer::cmd_on_call, true},
        {"proceeding", &Peer::cmd_on_call, true},    {"progress", &Peer::cmd_on_call, true},
        {"alerting", &Peer::cmd_on_call, true},      {"setup_ack", &Peer::cmd_on_call, true},
        {"answer", &Peer::cmd_on_call, true},        {"hangup", &Peer::cmd_on_call, true},
    };
    for (const auto &c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Before libpri starts only what needs it not is carried out; the rest
// stays queued, in its order.
void Peer::carry_out_queued() {
    std::deque<std::string> later;
    while (!queued_.empty()) {
        const std::string line = queued_.front();
        queued_.pop_front();
        const std::vector<std::string> w = words(line);
        const CommandRow *c = w.empty() ? nullptr : command_row(w[0]);
        if (!ctrl_ && c && c->needs_libpri)
            later.push_back(line);
        else
            carry_out(line);
    }
    queued_.swap(later);
}

void Peer::carry_out(const std::string &line) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) return;
    const CommandRow *c = command_row(w[0]);
    if (!c) {
        error(line + ": unknown command");
        return;
    }
    const std::string wrong = (this->*c->fn)(w);
    if (!wrong.empty()) error(line + ": " + wrong);
}

// filter <to-board|to-peer> <kind|any> drop|hold|dup <n|all>
std::string Peer::cmd_filter(const std::vector<std::string> &a) {
    Rule r;
    if (a.size() != 5) return "filter <to-board|to-peer> <kind|any> drop|hold|dup <n|all>";
    if (!parse_dir(a[1], &r.dir)) return "no such direction";
    if (!parse_kind(a[2], &r.kind)) return "no such frame kind";
    if (a[3] == "drop") r.action = Action::Drop;
    else if (a[3] == "hold") r.action = Action::Hold;
    else if (a[3] == "dup") r.action = Action::Dup;
    else return "no such action";
    if (a[4] == "all") r.left = -1;
    else if (!parse_num(a[4], 0, 1000000, &r.left)) return "not a count";
    // One rule per direction and kind: the new one replaces it (0 removes it).
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->dir == r.dir && it->kind == r.kind) {
            rules_.erase(it);
            break;
        }
    }
    if (r.left != 0) rules_.push_back(r);
    return "";
}

// release: every held frame, in the order held.  swap: the next two held
// frames, the later one first.
std::string Peer::cmd_release_swap(const std::vector<std::string> &a) {
    if (a.size() != 1) return "takes no argument";
    std::deque<Held> out;
    if (a[0] == "swap") {
        if (held_.size() < 2) return std::to_string(held_.size()) + " frame(s) held, two needed";
        out.push_back(held_[1]);
        out.push_back(held_[0]);
        held_.erase(held_.begin(), held_.begin() + 2);
    } else {
        out.swap(held_);
    }
    for (const Held &h : out) deliver(h.dir, h.frame);
    return "";
}

// insert <to-board|to-peer> <hex>: a frame of the test's, past the filters.
std::string Peer::cmd_insert(const std::vector<std::string> &a) {
    Dir d;
    Bytes f;
    if (a.size() != 3) return "insert <to-board|to-peer> <hex>";
    if (!parse_dir(a[1], &d)) return "no such direction";
    if (!parse_hex(a[2], &f) || f.empty() || f.size() > E1_MAX_PAYLOAD) return "not a frame in hex";
    deliver(d, f);
    return "";
}

// line <conditions> [crc4 errors]
std::string Peer::cmd_line(const std::vector<std::string> &a) {
    uint8_t cond;
    long crc4 = 0;
    if (a.size() < 2 || a.size() > 3) return "line <clean|los,ais,lfa,lmfa,rai|number> [crc4 errors]";
    if (!parse_conditions(a[1], &cond)) return "no such conditions";
    if (a.size() == 3 && !parse_num(a[2], 0, 0xFFFF, &crc4)) return "not a CRC4 error count";
    send_line_conditions(cond, uint16_t(crc4));
    return "";
}

// timer <name> <ms>, by libpri's own names (T200, T203, N200, K, T303...).
std::string Peer::cmd_timer(const std::vector<std::string> &a) {
    long ms;
    if (a.size() != 3) return "timer <name> <value>";
    const int idx = pri_timer2idx(a[1].c_str());
    if (idx < 0) return "libpri has no such timer";
    if (!parse_num(a[2], 0, 0x7FFFFFFF, &ms)) return "not a value";
    if (pri_set_timer(ctrl_, idx, int(ms)) != 0) return "libpri refused the value";
    return "";
}

// reset <channel>: RESTART of one B-channel (libpri 1.6's pri_restart,
// for the whole interface, sends nothing).
std::string Peer::cmd_reset(const std::vector<std::string> &a) {
    long ch;
    if (a.size() != 2 || !parse_channel(a[1], &ch)) return "reset <channel 1-31>";
    return pri_reset(ctrl_, int(ch)) == 0 ? "" : "libpri refused";
}

// setup <channel> [called] [overlap]: a call on an exclusive channel; with
// overlap the called number is not complete (no "sending complete").
std::string Peer::cmd_setup(const std::vector<std::string> &a) {
    long ch;
    if (a.size() < 2 || a.size() > 4 || !parse_channel(a[1], &ch)) return "setup <channel 1-31> [called] [overlap]";
    std::string called;
    bool overlap = false;
    for (size_t i = 2; i < a.size(); ++i) {
        if (a[i] == "overlap") overlap = true;
        else if (called.empty() && a[i].find_first_not_of("0123456789*#") == std::string::npos) called = a[i];
        else return "not a called number: " + a[i];
    }
    q931_call *c = pri_new_call(ctrl_);
    if (!c) return "libpri has no call to give";
    pri_sr *sr = pri_sr_new();
    pri_sr_set_channel(sr, int(ch), 1, 0);
    pri_sr_set_bearer(sr, PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ALAW);
    pri_sr_set_called(sr, called.data(), kCalledPlan, overlap ? 0 : 1);
    const int rc = pri_setup(ctrl_, c, sr);
    pri_sr_free(sr);
    if (rc != 0) {
        pri_destroycall(ctrl_, c);
        return "libpri refused";
    }
    const int id = add_call(c, int(ch));
    report("event SETUP call=" + std::to_string(id) + " channel=" + std::to_string(ch) + " called=" + called);
    return "";
}

// <command> <call> [...]: the application's answer on one of its calls.
std::string Peer::cmd_on_call(const std::vector<std::string> &a) {
    long id;
    if (a.size() < 2 || !parse_num(a[1], 1, 0x7FFFFFFF, &id)) return "no call number";
    const auto it = calls_.find(int(id));
    if (it == calls_.end()) return "no such call";
    Call &c = it->second;
    const std::string &cmd = a[0];
    int rc;
    if (cmd == "information") {
        if (a.size() != 3 || a[2].find_first_not_of("0123456789*#") != std::string::npos) return "information <call> <digits>";
        rc = 0;
        for (char d : a[2]) rc |= pri_information(ctrl_, c.call, d);  // one INFORMATION a digit
    } else if (cmd == "hangup") {
        long cause;
        if (a.size() != 3 || !parse_num(a[2], 1, kMaxCause, &cause)) return "hangup <call> <cause>";
        c.hung_up = true;
        rc = pri_hangup(ctrl_, c.call, int(cause));
    } else {
        if (a.size() != 2) return "takes only the call";
        if (cmd == "proceeding") rc = pri_proceeding(ctrl_, c.call, c.channel, 0);
        else if (cmd == "progress") rc = pri_progress(ctrl_, c.call, c.channel, 1);
        else if (cmd == "alerting") rc = pri_acknowledge(ctrl_, c.call, c.channel, 0);
        else if (cmd == "setup_ack") rc = pri_setup_ack(ctrl_, c.call, c.channel, 0, 0);
        else rc = pri_answer(ctrl_, c.call, c.channel, 0);
    }
    return rc == 0 ? "" : "libpri refused";
}

// ring answer|hold|refuse <cause>; hangup_req release|ignore
std::string Peer::cmd_policy(const std::vector<std::string> &a) {
    if (a[0] == "ring") {
        long cause;
        if (a.size() == 2 && a[1] == "answer") on_ring_ = OnRing::Answer;
        else if (a.size() == 2 && a[1] == "hold") on_ring_ = OnRing::Hold;
        else if (a.size() == 3 && a[1] == "refuse" && parse_num(a[2], 1, kMaxCause, &cause)) {
            on_ring_ = OnRing::Refuse;
            refuse_cause_ = int(cause);
        } else {
            return "ring answer|hold|refuse <cause>";
        }
        return "";
    }
    if (a.size() == 2 && (a[1] == "release" || a[1] == "ignore")) {
        release_on_hangup_req_ = a[1] == "release";
        return "";
    }
    return "hangup_req release|ignore";
}

// status: the calls the peer holds and the data link's state.
std::string Peer::cmd_status(const std::vector<std::string> &a) {
    if (a.size() != 1) return "takes no argument";
    std::string ids;
    for (const auto &[id, c] : calls_) {
        if (!ids.empty()) ids += ',';
        ids += std::to_string(id);
    }
    report("event STATUS calls=" + std::to_string(calls_.size()) + " ids=" + ids +
           " link=" + (link_up_ ? "up" : "down") + " held=" + std::to_string(held_.size()));
    return "";
}

}  // namespace isdn_nt
