// libpri in the peer: its start, its reads and writes, its timers, and
// what the application does with its events.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "peers/isdn_nt/peer.h"

namespace isdn_nt {
namespace {

Peer *g_peer = nullptr;  // libpri's message and error hooks are global
// libpri 1.6 has no call that frees a controller: it lives as long as the
// process, held here.
struct pri *g_ctrl = nullptr;

int on_read(struct pri *p, void *buf, int len) {
    return static_cast<Peer *>(pri_get_userdata(p))->pri_read(static_cast<uint8_t *>(buf), len);
}
int on_write(struct pri *p, void *buf, int len) {
    return static_cast<Peer *>(pri_get_userdata(p))->pri_write(static_cast<const uint8_t *>(buf), len);
}
void on_message(struct pri *, char *text) {
    if (g_peer) g_peer->pri_text(false, text);
}
void on_error(struct pri *, char *text) {
    if (g_peer) g_peer->pri_text(true, text);
}

// libpri's frames end with room for the FCS, which the line does not carry.
constexpr int kFcsBytes = 2;

const char *const kEventNames[] = {
    nullptr,        "DCHAN_UP",     "DCHAN_DOWN",   "RESTART",      "CONFIG_ERR",    "RING",
    "HANGUP",       "RINGING",      "ANSWER",       "HANGUP_ACK",   "RESTART_ACK",   "FACILITY",
    "INFO_RECEIVED", "PROCEEDING",  "SETUP_ACK",    "HANGUP_REQ",   "NOTIFY",        "PROGRESS",
    "KEYPAD_DIGIT", "SERVICE",      "SERVICE_ACK",  "HOLD",         "HOLD_ACK",      "HOLD_REJ",
    "RETRIEVE",     "RETRIEVE_ACK", "RETRIEVE_REJ", "CONNECT_ACK",
};

std::string event_name(int e) {
    if (e > 0 && size_t(e) < sizeof kEventNames / sizeof kEventNames[0]) return kEventNames[e];
    std::string s = "E";
    return s.append(std::to_string(e));
}

// The B-channel of libpri's channel encoding (bits 0-7; 0xFF or -1: any).
std::string channel_text(int ch) {
    if (ch == -1 || (ch & 0xFF) == 0xFF) return "any";
    return std::to_string(ch & 0xFF);
}

}  // namespace

void Peer::start_pri() {
    g_peer = this;
    pri_set_message(on_message);
    pri_set_error(on_error);
    ctrl_ = g_ctrl = pri_new_cb(-1, opt_.network ? PRI_NETWORK : PRI_CPE, PRI_SWITCH_EUROISDN_E1, on_read, on_write, this);
    if (!ctrl_) {
        fprintf(stderr, "isdn_nt: libpri refused to start\n");
        exit(2);
    }
    int debug = PRI_DEBUG_Q921_STATE | PRI_DEBUG_Q931_ANOMALY;
    if (opt_.verbose) debug |= PRI_DEBUG_Q921_DUMP | PRI_DEBUG_Q931_DUMP | PRI_DEBUG_Q931_STATE;
    pri_set_debug(ctrl_, debug);
    if (opt_.network) pri_date_time_send_option(ctrl_, PRI_DATE_TIME_SEND_NO);
    pri_set_overlapdial(ctrl_, 1);  // a SETUP without "sending complete" waits for more digits
    pri_hangup_fix_enable(ctrl_, 1);  // clearing as Q.931 5.3.2 has it
}

int Peer::pri_read(uint8_t *buf, int len) {
    if (to_libpri_.empty() || len < kFcsBytes) {
        errno = EAGAIN;
        return -1;
    }
    Bytes f = std::move(to_libpri_.front());
    to_libpri_.pop_front();
    f.resize(f.size() + kFcsBytes, 0);  // libpri does not check it
    const int n = f.size() > size_t(len) ? len : int(f.size());
    memcpy(buf, f.data(), size_t(n));
    return n;
}

int Peer::pri_write(const uint8_t *buf, int len) {
    if (len >= kFcsBytes) from_libpri(Bytes(buf, buf + len - kFcsBytes));
    return len;
}

// libpri hands over text in pieces; each finished line is one report.
void Peer::pri_text(bool is_error, const char *text) {
    std::string &t = text_[is_error];
    t += text;
    size_t at;
    while ((at = t.find('\n')) != std::string::npos) {
        const std::string line = t.substr(0, at);
        t.erase(0, at + 1);
        if (is_error)
            error(line);
        else
            report("log " + line);
    }
}

void Peer::feed_libpri() {
    if (feeding_ || !ctrl_) return;
    feeding_ = true;
    while (!to_libpri_.empty()) {
        const size_t before = to_libpri_.size();
        pri_event *e = pri_check_event(ctrl_);
        if (to_libpri_.size() == before) {  // libpri did not read it
            error("libpri did not take a frame");
            to_libpri_.pop_front();
        }
        handle(e);
    }
    feeding_ = false;
}

bool Peer::next_deadline(uint64_t *us) {
    const struct timeval *tv = ctrl_ ? pri_schedule_next(ctrl_) : nullptr;
    if (!tv) return false;
    *us = uint64_t(tv->tv_sec) * 1000000 + uint64_t(tv->tv_usec);
    return true;
}

void Peer::run_schedule() {
    uint64_t next;
    for (int n = 0; next_deadline(&next) && next <= clock_now_us(); ++n) {
        if (n == 100000) {
            error("libpri's timers do not move on");
            return;
        }
        handle(pri_schedule_run(ctrl_));
    }
}

int Peer::add_call(q931_call *c, int channel) {
    const int id = next_call_++;
    calls_[id] = Call{c, channel, false};
    return id;
}

int Peer::call_id(q931_call *c) const {
    for (const auto &[id, call] : calls_)
        if (call.call == c) return id;
    return 0;
}

void Peer::forget_call(q931_call *c) {
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->second.call == c) {
            calls_.erase(it);
            return;
        }
    }
}

std::string Peer::clear_calls(int channel) {
    const bool all = channel_text(channel) == "any";
    std::string ids;
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (all || (it->second.channel & 0xFF) == (channel & 0xFF)) {
            if (!ids.empty()) ids += ',';
            ids += std::to_string(it->first);
            pri_destroycall(ctrl_, it->second.call);
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

std::string Peer::call_keys(q931_call *c, int cref, int channel) const {
    std::string s = " call=" + std::to_string(call_id(c));
    if (cref >= 0) s += " cref=" + std::to_string(cref);
    s += " channel=" + channel_text(channel);
    return s;
}

void Peer::handle(pri_event *e) {
    if (!e) return;
    const std::string name = "event " + event_name(e->e);
    switch (e->e) {
    case PRI_EVENT_DCHAN_UP:
    case PRI_EVENT_DCHAN_DOWN:
        link_up_ = e->e == PRI_EVENT_DCHAN_UP;
        report(name);
        break;
    case PRI_EVENT_RESTART:
    case PRI_EVENT_RESTART_ACK:
        // The channel is idle again (Q.931 5.5): the application ends what
        // it had on it, libpri does not.
        report(name + " channel=" + channel_text(e->restart.channel) + " cleared=" + clear_calls(e->restart.channel));
        break;
    case PRI_EVENT_CONFIG_ERR:
        error(std::string("CONFIG_ERR ") + e->err.err);
        break;
    case PRI_EVENT_RING: {
        const pri_event_ring &r = e->ring;
        add_call(r.call, r.channel);
        report(name + call_keys(r.call, r.cref, r.channel) + " called=" + r.callednum +
               " complete=" + std::to_string(r.complete));
        if (on_ring_ == OnRing::Answer) {
            if (pri_answer(ctrl_, r.call, r.channel, 0)) error("ring answer: libpri refused");
        } else if (on_ring_ == OnRing::Refuse) {
            // RELEASE COMPLETE: the call ends here, without an event.
            if (pri_hangup(ctrl_, r.call, refuse_cause_)) error("ring refuse: libpri refused");
            forget_call(r.call);
        }
        break;
    }
    case PRI_EVENT_INFO_RECEIVED:
        report(name + call_keys(e->ring.call, e->ring.cref, e->ring.channel) + " digits=" + e->ring.callednum);
        break;
    case PRI_EVENT_KEYPAD_DIGIT:
        report(name + call_keys(e->digit.call, -1, e->digit.channel) + " digits=" + e->digit.digits);
        break;
    case PRI_EVENT_HANGUP_REQ: {
        const pri_event_hangup &h = e->hangup;
        report(name + call_keys(h.call, h.cref, h.channel) + " cause=" + std::to_string(h.cause));
        const int id = call_id(h.call);
        if (release_on_hangup_req_ && id && !calls_[id].hung_up) {
            calls_[id].hung_up = true;
            if (pri_hangup(ctrl_, h.call, h.cause)) error("hangup_req release: libpri refused");
        }
        break;
    }
    case PRI_EVENT_HANGUP: {
        // The far end released the call; libpri completes the clearing
        // (and frees the call) when the application hangs up as well.
        const pri_event_hangup &h = e->hangup;
        report(name + call_keys(h.call, h.cref, h.channel) + " cause=" + std::to_string(h.cause));
        if (call_id(h.call)) pri_hangup(ctrl_, h.call, h.cause);
        forget_call(h.call);
        break;
    }
    case PRI_EVENT_HANGUP_ACK:
        report(name + call_keys(e->hangup.call, e->hangup.cref, e->hangup.channel) +
               " cause=" + std::to_string(e->hangup.cause));
        forget_call(e->hangup.call);
        break;
    case PRI_EVENT_RINGING:
        report(name + call_keys(e->ringing.call, e->ringing.cref, e->ringing.channel));
        break;
    case PRI_EVENT_ANSWER:
        report(name + call_keys(e->answer.call, e->answer.cref, e->answer.channel));
        break;
    case PRI_EVENT_PROCEEDING:
    case PRI_EVENT_PROGRESS:
        report(name + call_keys(e->proceeding.call, e->proceeding.cref, e->proceeding.channel) +
               (e->e == PRI_EVENT_PROGRESS ? " cause=" + std::to_string(e->proceeding.cause) : ""));
        break;
    case PRI_EVENT_SETUP_ACK:
        report(name + call_keys(e->setup_ack.call, -1, e->setup_ack.channel));
        break;
    case PRI_EVENT_CONNECT_ACK:
        report(name + call_keys(e->connect_ack.call, -1, e->connect_ack.channel));
        break;
    case PRI_EVENT_NOTIFY:
        report(name + call_keys(e->notify.call, -1, e->notify.channel) + " info=" + std::to_string(e->notify.info));
        break;
    case PRI_EVENT_FACILITY:
        report(name + call_keys(e->facility.call, e->facility.cref, e->facility.channel));
        break;
    default:
        report(name);
        break;
    }
}

}  // namespace isdn_nt
