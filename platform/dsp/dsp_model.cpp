// The DSP model: links, devices, the answer rules, the command log, the
// protocol checks and the injections (see dsp_model.h).
//
// One lock guards all of it; it is held while a frame is answered, so the
// answers of one link leave in the order their frames came.  Sends on the
// model's ends never block: what the pair cannot take waits in the link's
// outbox for the next pump (or the thread's next turn).
#include "platform/dsp/dsp_model.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "pal/dspe_link.h"
#include "pal/pal.h"

namespace dsp {
namespace {

constexpr int kOptTarget = 1;
constexpr size_t kOptTargetLen = 16;
constexpr uint8_t kEtherType[2] = {0x88, 0x9B};

uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void wr16(uint8_t *p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
uint32_t slot(uint32_t length) { return (length + 3u) & ~3u; }

std::string mac_text(const Mac &m) {
    char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// A command as it came in.
struct InCmd {
    uint8_t index, length, cls, type;
    uint16_t fcode, params;
    std::vector<uint16_t> words;
};

struct Link {
    int lib_fd;                              // the library's end: the key of option calls
    int fd;                                  // the model's end
    std::vector<Registration> regs;
    Mac host{};                              // source MAC of the last frame from the library
    std::deque<std::vector<uint8_t>> outbox;
    bool retired = false;                    // left open by a stop: not served
};

// Speech on one channel: the settings of SET_FLOW_CONTROL and
// SET_CHNL_MODE, the scripted frames of mode 1, the pieces waiting to go
// out as data indications and the frames played in mode 2.
struct Piece {
    uint16_t fcode;
    std::vector<uint8_t> data;               // bytes from byte 6 (Answer::data)
};
struct Speech {
    ChannelMode set;
    std::deque<std::vector<uint8_t>> script;
    std::deque<Piece> pieces;                // of the frame going out
    bool awaiting_ack = false;
    std::vector<uint8_t> partial;            // of the frame coming in
    bool collecting = false;
    std::vector<std::vector<uint8_t>> played;
    bool converting() const { return set.mode == 2 && set.rec_type == 0 && set.play_type == 0; }
};

struct Device {
    DeviceConfig cfg;
    std::vector<uint8_t> in_use;             // by channel id
    std::map<uint16_t, std::set<uint16_t>> conferences;  // number -> participant ids
    std::optional<uint16_t> part_id, part_answer_id;     // force_part_ids
    int last_freed = -1;
    uint32_t frames = 0;
    std::vector<Command> log;
    std::map<uint16_t, uint8_t> last_index;  // Index of the channel's last answered frame
    // the boot loader (boot_format.md)
    bool mac_assigned = false;
    std::map<uint32_t, uint8_t> memory;
    std::map<uint32_t, uint16_t> words;      // word writes, by address
    uint32_t download_sum = 0;
    std::optional<uint32_t> start;
    bool report_ready = false;               // the start was answered: the program reports
    std::map<uint16_t, Speech> speech;       // by channel
};

struct Withheld {
    int lib_fd;
    std::vector<uint8_t> rec;
};

// A report sent once its time has come.
struct Delayed {
    int lib_fd;
    uint64_t due_ns;
    std::vector<uint8_t> rec;
};

uint64_t now_ns() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct State {
    std::mutex mu;                           // guards everything below
    std::map<Mac, Device> devices;
    std::vector<std::unique_ptr<Link>> links;
    std::vector<Rule> rules;
    std::vector<ViolationRecord> violations;
    std::deque<Withheld> withheld;
    std::vector<Delayed> delayed;
    int reg_err = 0;
    unsigned reg_err_n = 0;
    uint64_t in = 0, out = 0;
    unsigned pieces_after_stop = 0;
    bool running = false;
    int link_buffer = 4 << 20;

    std::thread thread;
    std::atomic<bool> stop{false};
    int wake[2] = {-1, -1};
};

State &st() {
    static State *s = new State;  // never destroyed: a late call from a thread at exit finds it
    return *s;
}

void violation(State &s, Violation v, std::string what) { s.violations.push_back({v, std::move(what)}); }

Link *link_of(State &s, int lib_fd) {
    for (auto &l : s.links)
        if (!l->retired && l->lib_fd == lib_fd) return l.get();
    return nullptr;
}

const Registration *reg_of(const Link &l, const Mac &mac) {
    for (const Registration &r : l.regs)
        if (r.mac == mac) return &r;
    return nullptr;
}

Link *link_holding(State &s, const Mac &mac) {
    for (auto &l : s.links)
        if (!l->retired && reg_of(*l, mac)) return l.get();
    return nullptr;
}

// Sends what waits in the outbox, in order, as far as the pair takes it.
void drain(State &s, Link &l) {
    while (!l.outbox.empty()) {
        const auto &r = l.outbox.front();
        if (send(l.fd, r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return;  // later
        l.outbox.pop_front();
        ++s.out;
    }
}

void send_record(State &s, Link &l, std::vector<uint8_t> rec) {
    l.outbox.push_back(std::move(rec));
    drain(s, l);
}

std::vector<uint8_t> address(uint16_t family, uint32_t ifindex, const Mac &dst, const Mac &src, uint16_t kind,
                             uint16_t channel) {
    std::vector<uint8_t> a(PAL_DSPE_ADDR_LEN, 0);
    wr16(&a[0], family);
    a[2] = kEtherType[0];
    a[3] = kEtherType[1];
    memcpy(&a[4], &ifindex, 4);
    memcpy(&a[8], dst.data(), 6);
    memcpy(&a[14], src.data(), 6);
    wr16(&a[20], kind);
    wr16(&a[22], channel);
    return a;
}

void append_cmd(std::vector<uint8_t> &rec, const std::vector<uint8_t> &cmd) {
    uint16_t n = static_cast<uint16_t>(cmd.size());
    rec.push_back(n & 0xFF);
    rec.push_back(n >> 8);
    rec.insert(rec.end(), cmd.begin(), cmd.end());
}

// ---- answers ----

struct Answer {
    uint8_t cls, type, index = 0;
    uint16_t fcode;
    std::vector<uint8_t> data;  // bytes from byte 6 of the host form (word 0 first)
    bool boot = false;          // boot form: Length 0, the words as they are
};

// A command's answer in the socket form: the parameter count covers
// Length filled up to 4 (a boot answer's, its words).
std::vector<uint8_t> encode(const Answer &a) {
    const uint32_t length = 6 + static_cast<uint32_t>(a.data.size());
    const uint32_t params = a.boot ? static_cast<uint32_t>(a.data.size() + 1) / 2 : (slot(length) - 6) / 2;
    std::vector<uint8_t> c(8 + 2 * params, 0);
    c[0] = a.index;
    c[1] = a.boot ? 0 : static_cast<uint8_t>(length);
    c[2] = a.cls;
    c[3] = a.type;
    wr16(&c[4], a.fcode);
    wr16(&c[6], static_cast<uint16_t>(params));
    memcpy(&c[8], a.data.data(), a.data.size());
    return c;
}

uint8_t answer_type(uint8_t cls, uint8_t type) {
    if (cls == kClassUd) return kTypeUdResp;
    if (cls == kClassStats || cls == kClassStatsResp) return type;
    if (type == kTypeConfig) return kTypeConfigResp;
    if (type == kTypeQuery) return kTypeQueryResp;
    return type;
}

bool cmd_matches(const Rule &r, const InCmd &c) {
    return (r.fcode < 0 || r.fcode == c.fcode) && (r.cls < 0 || r.cls == c.cls) && (r.type < 0 || r.type == c.type);
}

// The lowest free channel id, taken; -1 when none.
int take_lowest(Device &d) {
    for (uint16_t id = 0; id < d.in_use.size(); ++id)
        if (!d.in_use[id]) {
            d.in_use[id] = 1;
            return id;
        }
    return -1;
}

// Conferences and participants: the answer's status (and word 2).
uint16_t conference_op(Device &d, const InCmd &c, std::vector<uint16_t> &words) {
    auto w = [&](size_t i) { return i < c.words.size() ? c.words[i] : uint16_t{0xFFFF}; };
    switch (c.fcode) {
    case kFcConfCreate:
        words.resize(3, 0);
        for (uint16_t n = 0; n < kMaxConferences; ++n)
            if (!d.conferences.count(n)) {
                d.conferences[n];
                words[2] = n;
                return 0;
            }
        return 1;
    case kFcConfDestroy: return d.conferences.erase(w(1)) ? 0 : 1;
    case kFcPartCreate: {
        auto conf = d.conferences.find(w(3));
        if (conf == d.conferences.end()) return 1;
        int id = d.part_id ? *d.part_id : take_lowest(d);
        if (id < 0) return 1;
        if (static_cast<size_t>(id) < d.in_use.size()) d.in_use[id] = 1;
        conf->second.insert(static_cast<uint16_t>(id));
        words.resize(3, 0);
        words[2] = static_cast<uint16_t>(id);
        return 0;
    }
    case kFcPartDestroy: {
        auto conf = d.conferences.find(w(2));
        const uint16_t id = w(1);
        if (conf == d.conferences.end() || !conf->second.erase(id)) return 1;
        if (id < d.in_use.size()) d.in_use[id] = 0;
        words.resize(3, 0);
        words[2] = d.part_answer_id ? *d.part_answer_id : id;
        return 0;
    }
    default: return 0;
    }
}

// Channel creation and destruction: the answer's status (and new id).
uint16_t channel_op(Device &d, const InCmd &c, std::vector<uint16_t> &words) {
    if (c.cls != kClassSupvsr) return 0;
    if (c.fcode >= kFcConfCreate && c.fcode <= kFcPartDestroy) return conference_op(d, c, words);
    if (c.fcode == kFcCreateChannel) {
        words.resize(3, 0);
        // with the setting, the id freed last is given only when no other is free
        for (int pass = d.cfg.skip_last_freed ? 0 : 1; pass < 2; ++pass)
            for (uint16_t id = 0; id < d.in_use.size(); ++id) {
                if (d.in_use[id] || (pass == 0 && id == d.last_freed)) continue;
                d.in_use[id] = 1;
                words[2] = id;
                return 0;
            }
        return 1;
    }
    if (c.fcode == kFcDestroyChannel) {
        uint16_t id = c.words.size() > 1 ? c.words[1] : 0xFFFF;
        if (id >= d.in_use.size() || !d.in_use[id]) return 1;
        d.in_use[id] = 0;
        d.last_freed = id;
    }
    return 0;
}

// ---- command words ----

uint16_t word(const InCmd &c, size_t i) { return i < c.words.size() ? c.words[i] : 0; }
uint32_t dword(const InCmd &c, size_t i) { return static_cast<uint32_t>(word(c, i)) << 16 | word(c, i + 1); }

// ---- speech ----

enum : uint16_t { kFcChnlMode = 0x9400, kFcSyncDat = 0x9402, kFcSyncEof = 0x9403, kFcFlowControl = 0x9404 };
constexpr size_t kFirstPiece = 240, kLaterPiece = 244;

// A frame as data indications: the first piece with 4 zero bytes before
// its 240 frame bytes, later pieces 244; the last one SYNCEOF.
void to_pieces(Speech &sp, const std::vector<uint8_t> &frame) {
    size_t at = 0;
    bool first = true;
    do {
        const size_t room = first ? kFirstPiece : kLaterPiece;
        const size_t n = std::min(room, frame.size() - at);
        Piece p{frame.size() - at <= room ? kFcSyncEof : kFcSyncDat, std::vector<uint8_t>(first ? 6 : 2, 0)};
        p.data.insert(p.data.end(), frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + n));
        sp.pieces.push_back(std::move(p));
        at += n;
        first = false;
    } while (at < frame.size());
}

bool next_piece(Speech &sp, Piece *p) {
    if (sp.pieces.empty() && sp.set.mode == 1 && !sp.script.empty()) {
        to_pieces(sp, sp.script.front());
        sp.script.pop_front();
    }
    if (sp.pieces.empty()) return false;
    *p = std::move(sp.pieces.front());
    sp.pieces.pop_front();
    return true;
}

// What the stream sends now: with flow control one piece, then it waits
// for the acknowledgement; without, everything.
void stream(Speech &sp, std::vector<Piece> &out) {
    if (sp.set.mode != 1 && !sp.converting()) return;
    Piece p;
    while (!(sp.set.flow && sp.awaiting_ack) && next_piece(sp, &p)) {
        out.push_back(std::move(p));
        if (sp.set.flow) sp.awaiting_ack = true;
    }
}

// A piece played in mode 2: collected into its frame; a conversion sends
// the frame back with its data bytes inverted.
void take_piece(Speech &sp, const InCmd &c, std::vector<Piece> &out) {
    const std::vector<uint8_t> b = word_bytes(c.words);  // from byte 6
    const size_t from = sp.collecting ? 2 : 6;
    const size_t to = std::min<size_t>(c.length >= 6 ? c.length - 6u : 0, b.size());
    if (to > from)
        sp.partial.insert(sp.partial.end(), b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
    sp.collecting = true;
    if (c.fcode != kFcSyncEof) return;
    std::vector<uint8_t> frame;
    frame.swap(sp.partial);
    sp.collecting = false;
    if (!sp.converting()) {
        sp.played.push_back(std::move(frame));
        return;
    }
    for (size_t i = 8; i < frame.size(); ++i) frame[i] ^= 0xFF;
    to_pieces(sp, frame);
    stream(sp, out);
}

// A command's effect on the channel's speech; pieces to send before and
// after the frame's answers.
void speech_cmd(State &s, Device &d, uint16_t channel, const InCmd &c, bool ok, std::vector<Piece> &before,
                std::vector<Piece> &after) {
    if (c.cls != kClassChannel) return;
    Speech &sp = d.speech[channel];
    if (c.type == kTypeDataInd) {
        if (c.fcode == kFcSyncDat || c.fcode == kFcSyncEof) {
            sp.awaiting_ack = false;
            stream(sp, after);
        }
        return;
    }
    if (c.type != kTypeConfig || !ok) return;
    switch (c.fcode) {
    case kFcFlowControl: sp.set.flow = word(c, 1) != 0; break;
    case kFcChnlMode: {
        const uint8_t mode = word(c, 1) & 0xFF;
        Piece p;
        if (mode == 0)  // pieces already on their way
            for (unsigned k = 0; k < s.pieces_after_stop && next_piece(sp, &p); ++k) before.push_back(std::move(p));
        sp.set = ChannelMode{sp.set.flow, mode, static_cast<uint8_t>(word(c, 1) >> 8),
                             static_cast<uint8_t>(word(c, 2) & 0xF), static_cast<uint8_t>((word(c, 2) >> 4) & 0xF),
                             static_cast<uint8_t>(word(c, 2) >> 8)};
        sp.awaiting_ack = false;
        sp.pieces.clear();
        sp.partial.clear();
        sp.collecting = false;
        stream(sp, after);
        break;
    }
    case kFcSyncDat:
    case kFcSyncEof:
        if (sp.set.mode == 2) take_piece(sp, c, after);
        break;
    default: break;
    }
}

// ---- the boot loader (boot_format.md) ----


// One boot command: its effect, the answer's data words after word 1; the
// status.
uint16_t boot_op(Device &d, const InCmd &c, std::vector<uint16_t> &words) {
    words[0] = c.type;
    switch (c.type) {
    case kBootMacAssign:
        d.mac_assigned = true;
        d.download_sum = 0;
        return 0;
    case kBootDownload: {
        const uint32_t at = dword(c, 0);
        const uint16_t n = word(c, 2);
        if (3 + (n + 1u) / 2 > c.words.size()) return 1;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t w = c.words[3 + i / 2];
            const uint8_t b = static_cast<uint8_t>(i % 2 ? w : w >> 8);  // the earlier byte high
            d.memory[at + i] = b;
            d.download_sum += b;
        }
        return 0;
    }
    case kBootZeroFill:
        for (uint32_t i = 0; i < 2u * word(c, 2); ++i) d.memory[(uint32_t{word(c, 1)} << 16 | word(c, 0)) + i] = 0;
        return 0;
    case kBootChecksum: return dword(c, 0) == d.download_sum ? 0 : 1;
    case kBootRun:
        d.start = dword(c, 0);
        d.report_ready = true;
        return 0;
    case kBootWordWrite: d.words[dword(c, 0)] = word(c, 2); return 0;
    case kBootWordRead: {
        auto it = d.words.find(dword(c, 0));
        words.push_back(it == d.words.end() ? 0 : it->second);
        return 0;
    }
    case kBootFifoRead: {
        const uint32_t at = dword(c, 0), n = word(c, 2);
        if (n > kBootReadMax) return 1;
        auto byte = [&](uint32_t a) {
            auto it = d.memory.find(a);
            return it == d.memory.end() ? uint8_t{0} : it->second;
        };
        for (uint32_t i = 0; i < n; i += 2)
            words.push_back(static_cast<uint16_t>(byte(at + i) << 8 | (i + 1 < n ? byte(at + i + 1) : 0)));
        return 0;
    }
    default: return 0;  // set-up the loader carries
    }
}

// The device that answers a boot command, or null: a MAC assignment is
// answered by the waiting device it names, the others by an assigned one.
Device *boot_answerer(State &s, const std::vector<Mac> &targets, const InCmd &c, Mac *mac) {
    for (const Mac &m : targets) {
        Device &d = s.devices[m];
        if (d.cfg.up) continue;
        if (c.type == kBootMacAssign) {
            const Mac named{static_cast<uint8_t>(word(c, 0) >> 8), static_cast<uint8_t>(word(c, 0)),
                            static_cast<uint8_t>(word(c, 1) >> 8), static_cast<uint8_t>(word(c, 1)),
                            static_cast<uint8_t>(word(c, 2) >> 8), static_cast<uint8_t>(word(c, 2))};
            if (named != m) continue;
        } else if (!d.mac_assigned) {
            continue;
        }
        *mac = m;
        return &d;
    }
    return nullptr;
}

// The program's first report once the start was answered: the device is up.
void ready_report(State &s, Link &l, const Mac &mac, Device &d, const Mac &to) {
    if (!d.report_ready) return;
    d.report_ready = false;
    d.cfg.up = true;
    const Registration *reg = reg_of(l, mac);
    std::vector<uint8_t> rec = address(27, reg ? reg->ifindex : 0, to, mac, 1, kSupervisor);
    append_cmd(rec, encode(Answer{kClassSupvsrReady, kTypeSupvsrReady, 0, 0, word_bytes({0, d.cfg.ready_word})}));
    send_record(s, l, std::move(rec));
}

// The answer frames of one frame's answers, as the hit rules shape them;
// false when none went.
template <class Addr, class Out>
bool answer_frames(Device &d, const std::vector<Rule *> &hit, std::vector<Answer> &answers, uint16_t channel,
                   uint8_t first_index, uint8_t stale, bool boot, Addr addr, Out out) {
    if (answers.empty()) return false;
    d.last_index[channel] = first_index;

    bool drop = false;
    int duplicate = 0, split = 0;
    size_t keep = answers.size();
    uint16_t ans_channel = boot ? kBootChannel : channel;
    answers[0].index = first_index;
    for (Rule *r : hit) {
        drop = drop || r->drop;
        duplicate += r->duplicate;
        if (r->index) answers[0].index = *r->index;
        if (r->stale_index) answers[0].index = stale;
        if (r->answer_channel) ans_channel = *r->answer_channel;
        if (r->first_k >= 0 && static_cast<size_t>(r->first_k) < keep) keep = static_cast<size_t>(r->first_k);
        if (r->split > 0) split = r->split;
    }
    if (drop) return false;
    answers.resize(keep);
    if (answers.empty()) return false;

    std::vector<std::vector<uint8_t>> frames;
    size_t cut = split > 0 && static_cast<size_t>(split) < answers.size() ? static_cast<size_t>(split) : answers.size();
    for (size_t from = 0; from < answers.size();) {
        size_t to_i = from == 0 ? cut : answers.size();
        std::vector<uint8_t> rec = addr(ans_channel);
        for (size_t i = from; i < to_i; ++i) append_cmd(rec, encode(answers[i]));
        frames.push_back(std::move(rec));
        from = to_i;
    }
    for (int n = 0; n <= duplicate; ++n)
        for (const auto &f : frames) out(f);
    return true;
}

// The end of a caller-ID generation whose message was just answered.
void cid_complete(State &s, Link &l, const Mac &mac, Device &d, uint16_t channel, const std::vector<InCmd> &cmds,
                  const Mac &to) {
    bool message = false;
    for (const InCmd &c : cmds)
        message = message || (c.cls == kClassChannel && c.type == kTypeConfig && (c.fcode == 0x8039 || c.fcode == 0x803B));
    if (!message) return;
    const Registration *reg = reg_of(l, mac);
    std::vector<uint8_t> rec = address(27, reg ? reg->ifindex : 0, to, mac, 1, channel);
    append_cmd(rec, encode(Answer{kClassChannel, kTypeInd, 0, 0x803D, word_bytes({0, d.cfg.cid_complete_word})}));
    if (d.cfg.cid_complete_withheld)
        s.withheld.push_back({l.lib_fd, std::move(rec)});
    else if (d.cfg.cid_complete_delay_ms)
        s.delayed.push_back({l.lib_fd, now_ns() + d.cfg.cid_complete_delay_ms * 1'000'000ull, std::move(rec)});
    else
        send_record(s, l, std::move(rec));
}

void answer(State &s, Link &l, const Mac &mac, Device &d, uint16_t channel, const std::vector<InCmd> &cmds,
            const Mac &to) {
    std::vector<Rule *> hit;
    for (Rule &r : s.rules) {
        if (r.times == 0 || (r.channel >= 0 && r.channel != channel) || (r.device && *r.device != mac)) continue;
        bool any = false;
        for (const InCmd &c : cmds) any = any || cmd_matches(r, c);
        if (!any) continue;
        if (r.times > 0) --r.times;
        hit.push_back(&r);
    }
    std::vector<Answer> answers;
    std::vector<Piece> before, after;
    const bool boot = cmds[0].cls == kClassBoot;
    for (const InCmd &c : cmds) {
        if (c.type == kTypeDataInd && !boot) {
            speech_cmd(s, d, channel, c, true, before, after);
            continue;
        }
        std::optional<uint16_t> status;
        for (Rule *r : hit)
            if (cmd_matches(*r, c) && r->status) status = r->status;
        std::vector<uint16_t> words{0, 0};
        uint16_t op = status && *status ? 0 : boot ? boot_op(d, c, words) : channel_op(d, c, words);
        words[1] = status ? *status : op;
        if (boot && status && *status) words[0] = c.type;
        if (!boot) speech_cmd(s, d, channel, c, words[1] == 0, before, after);
        Answer a = boot ? Answer{kClassBoot, kBootAnswerType, 0, 0, {}, true}
                        : Answer{c.cls, answer_type(c.cls, c.type), 0, c.fcode, {}};
        for (uint16_t w : words) {
            a.data.push_back(w & 0xFF);
            a.data.push_back(w >> 8);
        }
        for (Rule *r : hit) {
            if (!cmd_matches(*r, c)) continue;
            if (r->answer_cls) a.cls = *r->answer_cls;
            if (r->answer_type) a.type = *r->answer_type;
            if (r->answer_fcode) a.fcode = *r->answer_fcode;
            if (r->payload) {
                a.data.resize(2);
                a.data.insert(a.data.end(), r->payload->begin(), r->payload->end());
            }
        }
        answers.push_back(std::move(a));
    }
    const uint8_t first_index = cmds[0].index;
    auto prev = d.last_index.find(channel);
    const uint8_t stale =
        prev != d.last_index.end() ? prev->second : static_cast<uint8_t>(first_index == 1 ? 255 : first_index - 1);
    const Registration *reg = reg_of(l, mac);
    bool withhold = false;
    for (Rule *r : hit) withhold = withhold || r->withhold;
    auto out = [&](std::vector<uint8_t> rec) {
        if (withhold)
            s.withheld.push_back({l.lib_fd, std::move(rec)});
        else
            send_record(s, l, std::move(rec));
    };
    // pieces go one a frame, as indications of the channel
    auto send_pieces = [&](std::vector<Piece> &pieces) {
        for (Piece &p : pieces) {
            std::vector<uint8_t> rec = address(27, reg ? reg->ifindex : 0, to, mac, 1, channel);
            append_cmd(rec, encode(Answer{kClassChannel, kTypeInd, 0, p.fcode, std::move(p.data)}));
            out(std::move(rec));
        }
        pieces.clear();
    };
    send_pieces(before);
    const bool answered = answer_frames(d, hit, answers, channel, first_index, stale, boot, [&](uint16_t ans_channel) {
        return address(27, reg ? reg->ifindex : 0, to, mac, 1, ans_channel);
    }, out);
    send_pieces(after);
    if (answered) cid_complete(s, l, mac, d, channel, cmds, to);
}

// ---- frames from the library ----

void take_frame(State &s, Link &l, const uint8_t *rec, size_t len) {
    ++s.in;
    if (len < PAL_DSPE_ADDR_LEN) {
        violation(s, Violation::Family, "a record of " + std::to_string(len) + " bytes holds no address");
        return;
    }
    const uint16_t family = rd16(rec);
    if (family != 27) {
        violation(s, Violation::Family, "family " + std::to_string(family));
        return;
    }
    if (rec[2] != kEtherType[0] || rec[3] != kEtherType[1]) {
        char b[40];
        snprintf(b, sizeof b, "EtherType bytes %02x %02x", rec[2], rec[3]);
        violation(s, Violation::EtherType, b);
        return;
    }
    const uint16_t kind = rd16(rec + 20);
    if (kind != 1) {
        violation(s, Violation::Kind, "kind " + std::to_string(kind));
        return;
    }
    Mac dst, src;
    memcpy(dst.data(), rec + 8, 6);
    memcpy(src.data(), rec + 14, 6);
    l.host = src;
    const uint16_t channel = rd16(rec + 22);

    std::vector<InCmd> cmds;
    size_t off = PAL_DSPE_ADDR_LEN;
    const uint8_t *c;
    uint16_t n;
    int step;
    bool short_cmd = false;
    while ((step = pal_dspe_next_cmd(rec, len, &off, &c, &n)) == 1) {
        if (n < 8) {
            short_cmd = true;
            continue;
        }
        InCmd ic{c[0], c[1], c[2], c[3], rd16(c + 4), rd16(c + 6), {}};
        for (uint32_t i = 0; i < ic.params && 8u + 2 * i + 1 < n; ++i) ic.words.push_back(rd16(c + 8 + 2 * i));
        cmds.push_back(std::move(ic));
    }
    if (step < 0 || cmds.empty() || cmds.size() > PAL_DSPE_MAX_CMDS) {
        violation(s, Violation::CommandCount,
                  std::to_string(cmds.size()) + " commands" + (step < 0 ? " (record cut)" : ""));
        return;
    }

    const bool broadcast = dst == kBroadcast;
    std::vector<Mac> targets;
    if (broadcast) {
        if (cmds[0].cls != kClassBoot || cmds[0].type != kBootMacAssign) {
            violation(s, Violation::Destination, "broadcast for class " + std::to_string(cmds[0].cls) + " function " +
                                                     std::to_string(cmds[0].type));
            return;
        }
        for (const Registration &r : l.regs)
            if (s.devices.count(r.mac)) targets.push_back(r.mac);
    } else if (reg_of(l, dst) && s.devices.count(dst)) {
        targets.push_back(dst);
    }
    if (targets.empty()) {
        violation(s, Violation::Destination, mac_text(dst) + " is no device of the link");
        return;
    }

    const size_t before = s.violations.size();
    if (short_cmd) violation(s, Violation::ParamCount, "a command shorter than its header");
    for (size_t i = 0; i < cmds.size(); ++i) {
        const InCmd &ic = cmds[i];
        char at[48];
        snprintf(at, sizeof at, "command %zu (fcode 0x%04x)", i, ic.fcode);
        if (ic.cls == kClassBoot) {
            if (ic.length != 0 || cmds.size() != 1)
                violation(s, Violation::BootCommand,
                          std::string(at) + ": boot command with Length " + std::to_string(ic.length) + " among " +
                              std::to_string(cmds.size()));
        } else if (ic.length < 6 || ic.params != (slot(ic.length) - 6) / 2) {
            violation(s, Violation::ParamCount,
                      std::string(at) + ": Length " + std::to_string(ic.length) + ", " + std::to_string(ic.params) +
                          " parameters");
        }
        if (i > 0 && ic.index != 0)
            violation(s, Violation::IndexAfterFirst, std::string(at) + ": Index " + std::to_string(ic.index));
    }
    const bool boot = cmds[0].cls == kClassBoot;
    Device &first = s.devices[targets[0]];
    if (s.violations.size() == before && !boot && first.cfg.up && channel != kSupervisor &&
        (channel >= first.in_use.size() || !first.in_use[channel]))
        violation(s, Violation::UnknownChannel, "channel " + std::to_string(channel) + " of " + mac_text(targets[0]));
    const bool dropped = s.violations.size() != before;

    for (const Mac &m : targets) {
        Device &d = s.devices[m];
        ++d.frames;
        for (const InCmd &ic : cmds)
            d.log.push_back(
                {d.frames, channel, ic.index, ic.length, ic.cls, ic.type, ic.fcode, ic.words, broadcast, dropped});
    }
    if (dropped) return;
    if (boot) {
        Mac mac;
        if (Device *d = boot_answerer(s, targets, cmds[0], &mac)) {
            answer(s, l, mac, *d, channel, cmds, src);
            ready_report(s, l, mac, *d, src);
        }
        return;
    }
    if (!first.cfg.up) return;
    answer(s, l, targets[0], first, channel, cmds, src);
}

// Takes what waits on a link; false once the library closed its end.
bool serve(State &s, Link &l) {
    std::vector<uint8_t> buf(PAL_DSPE_RECORD_MAX);
    for (;;) {
        ssize_t n = recv(l.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
            take_frame(s, l, buf.data(), static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        break;
    }
    drain(s, l);
    return true;
}

size_t serve_all(State &s) {
    const uint64_t before = s.in;
    const uint64_t now = now_ns();
    for (size_t i = 0; i < s.delayed.size();) {
        if (s.delayed[i].due_ns > now) {
            ++i;
            continue;
        }
        if (Link *l = link_of(s, s.delayed[i].lib_fd)) send_record(s, *l, std::move(s.delayed[i].rec));
        s.delayed.erase(s.delayed.begin() + static_cast<long>(i));
    }
    for (size_t i = 0; i < s.links.size();) {
        Link &l = *s.links[i];
        if (!l.retired && !serve(s, l)) {
            close(l.fd);
            s.links.erase(s.links.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
    return static_cast<size_t>(s.in - before);
}

// Closes the left-open links whose library end is gone.
void reap_retired(State &s) {
    for (size_t i = 0; i < s.links.size();) {
        Link &l = *s.links[i];
        struct pollfd p{l.fd, POLLIN, 0};
        if (l.retired && poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
            close(l.fd);
            s.links.erase(s.links.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
}

void wake_thread(State &s) {
    if (s.wake[1] >= 0) {
        char c = 1;
        (void)!write(s.wake[1], &c, 1);
    }
}

// ---- the platform's side of family 27 ----

int factory(int type, int) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.running) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    if (type & SOCK_NONBLOCK) fcntl(sv[0], F_SETFL, O_NONBLOCK);
    // room for hundreds of frames while a test holds the model in step mode
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &s.link_buffer, sizeof s.link_buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &s.link_buffer, sizeof s.link_buffer);
    }
    for (size_t i = 0; i < s.links.size(); ++i)
        if (s.links[i]->lib_fd == sv[0]) {  // the library closed that number behind us
            close(s.links[i]->fd);
            s.links.erase(s.links.begin() + static_cast<long>(i));
            break;
        }
    s.links.push_back(std::unique_ptr<Link>(new Link{sv[0], sv[1], {}, {}, {}, false}));
    wake_thread(s);
    return sv[0];
}

int option(int fd, int level, int name, const void *val, socklen_t len) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    Link *l = s.running && level == SOL_DSPE && name == kOptTarget ? link_of(s, fd) : nullptr;
    if (!l) {
        errno = ENOPROTOOPT;
        return -1;
    }
    if (!val || len != kOptTargetLen) {
        errno = EINVAL;
        return -1;
    }
    if (s.reg_err_n) {
        --s.reg_err_n;
        errno = s.reg_err;
        return -1;
    }
    const uint8_t *b = static_cast<const uint8_t *>(val);
    Registration r{};
    memcpy(r.mac.data(), b, 6);
    memcpy(&r.ifindex, b + 8, 4);
    r.noack = b[12];
    for (Registration &old : l->regs)
        if (old.mac == r.mac) {
            old = r;
            return 0;
        }
    l->regs.push_back(r);
    return 0;
}

void thread_main() {
    State &s = st();
    std::vector<struct pollfd> fds;
    while (!s.stop.load()) {
        {
            std::lock_guard<std::mutex> lk(s.mu);
            serve_all(s);
            fds.assign(1, {s.wake[0], POLLIN, 0});
            for (auto &l : s.links)
                if (!l->retired)
                    fds.push_back({l->fd, static_cast<short>(POLLIN | (l->outbox.empty() ? 0 : POLLOUT)), 0});
        }
        if (poll(fds.data(), fds.size(), -1) > 0 && (fds[0].revents & POLLIN)) {
            char b[64];
            (void)!read(s.wake[0], b, sizeof b);
        }
    }
}

void reset_device(Device &d, const DeviceConfig &cfg) {
    d.cfg = cfg;
    d.in_use.assign(cfg.channels, 0);
    d.conferences.clear();
    d.part_id.reset();
    d.part_answer_id.reset();
    d.last_freed = -1;
    d.last_index.clear();
    d.mac_assigned = false;
    d.memory.clear();
    d.words.clear();
    d.download_sum = 0;
    d.start.reset();
    d.report_ready = false;
    d.speech.clear();
}

void stop_locked_parts(State &s, std::unique_lock<std::mutex> &lk) {
    s.running = false;
    if (s.thread.joinable()) {
        s.stop.store(true);
        wake_thread(s);
        lk.unlock();
        s.thread.join();
        lk.lock();
        close(s.wake[0]);
        close(s.wake[1]);
        s.wake[0] = s.wake[1] = -1;
    }
    for (auto &l : s.links) l->retired = true;
    reap_retired(s);
}

}  // namespace

const char *violation_name(Violation v) {
    switch (v) {
    case Violation::Family: return "family";
    case Violation::EtherType: return "EtherType";
    case Violation::Kind: return "kind";
    case Violation::Destination: return "destination";
    case Violation::CommandCount: return "command count";
    case Violation::ParamCount: return "parameter count";
    case Violation::BootCommand: return "boot command";
    case Violation::IndexAfterFirst: return "Index after the first command";
    case Violation::UnknownChannel: return "unknown channel";
    }
    return "?";
}

std::vector<uint8_t> socket_cmd(uint8_t cls, uint8_t type, uint16_t fcode, const std::vector<uint16_t> &words,
                                uint8_t index, uint8_t length) {
    std::vector<uint8_t> c(8 + 2 * words.size(), 0);
    c[0] = index;
    c[1] = length ? length : cls == kClassBoot ? 0 : static_cast<uint8_t>(6 + 2 * words.size());
    c[2] = cls;
    c[3] = type;
    wr16(&c[4], fcode);
    wr16(&c[6], static_cast<uint16_t>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) wr16(&c[8 + 2 * i], words[i]);
    return c;
}

std::vector<uint8_t> text_bytes(const std::string &text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> word_bytes(const std::vector<uint16_t> &words) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(w & 0xFF);
        b.push_back(w >> 8);
    }
    return b;
}

void Model::configure(const Mac &mac, const DeviceConfig &cfg) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    reset_device(s.devices[mac], cfg);
}

void Model::reconfigure(const Mac &mac, const DeviceConfig &cfg) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    Device &d = s.devices[mac];
    const uint16_t channels = d.cfg.channels;
    d.cfg = cfg;
    d.cfg.channels = channels;
}

std::vector<Registration> Model::registrations() const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    std::vector<Registration> out;
    for (auto &l : s.links)
        if (!l->retired) out.insert(out.end(), l->regs.begin(), l->regs.end());
    return out;
}

void Model::fail_registrations(int err, unsigned n) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    s.reg_err = err;
    s.reg_err_n = err ? n : 0;
}

std::vector<uint16_t> Model::channels(const Mac &mac) const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    std::vector<uint16_t> ids;
    auto it = s.devices.find(mac);
    if (it == s.devices.end()) return ids;
    for (uint16_t id = 0; id < it->second.in_use.size(); ++id)
        if (it->second.in_use[id]) ids.push_back(id);
    return ids;
}

std::map<uint16_t, std::vector<uint16_t>> Model::conferences(const Mac &mac) const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    std::map<uint16_t, std::vector<uint16_t>> out;
    auto it = s.devices.find(mac);
    if (it == s.devices.end()) return out;
    for (const auto &[n, parts] : it->second.conferences) out[n] = {parts.begin(), parts.end()};
    return out;
}

void Model::force_part_ids(std::optional<uint16_t> created, std::optional<uint16_t> destroyed, const Mac &mac) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.devices.find(mac);
    if (it == s.devices.end()) return;
    it->second.part_id = created;
    it->second.part_answer_id = destroyed;
}

size_t Model::pump() {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.running ? serve_all(s) : 0;
}

std::vector<uint8_t> Model::memory(const Mac &mac, uint32_t at, size_t n) const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    std::vector<uint8_t> out(n, 0);
    auto it = s.devices.find(mac);
    if (it == s.devices.end()) return out;
    for (size_t i = 0; i < n; ++i) {
        auto b = it->second.memory.find(static_cast<uint32_t>(at + i));
        if (b != it->second.memory.end()) out[i] = b->second;
    }
    return out;
}

void Model::write_memory(const Mac &mac, uint32_t at, const std::vector<uint8_t> &bytes) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    Device &d = s.devices[mac];
    for (size_t i = 0; i < bytes.size(); ++i) d.memory[static_cast<uint32_t>(at + i)] = bytes[i];
}

std::optional<uint32_t> Model::program_start(const Mac &mac) const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.devices.find(mac);
    return it == s.devices.end() ? std::nullopt : it->second.start;
}

std::vector<Command> Model::log(const Mac &mac) const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.devices.find(mac);
    return it == s.devices.end() ? std::vector<Command>{} : it->second.log;
}

void Model::clear_log() {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    for (auto &d : s.devices) d.second.log.clear();
}

std::vector<ViolationRecord> Model::violations() const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.violations;
}

std::vector<ViolationRecord> Model::take_violations() {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    std::vector<ViolationRecord> v;
    v.swap(s.violations);
    return v;
}

uint64_t Model::frames_in() const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.in;
}

uint64_t Model::frames_out() const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.out;
}

void Model::inject(const Rule &rule) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    s.rules.push_back(rule);
}

void Model::clear_rules() {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    s.rules.clear();
}

size_t Model::withheld() const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.withheld.size();
}

void Model::release() {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    while (!s.withheld.empty()) {
        Withheld w = std::move(s.withheld.front());
        s.withheld.pop_front();
        if (Link *l = link_of(s, w.lib_fd)) send_record(s, *l, std::move(w.rec));
    }
}

void Model::indicate(const Mac &mac, uint16_t channel, uint8_t cls, uint8_t type, uint16_t fcode,
                     const std::vector<uint16_t> &words) {
    Frame f;
    f.via = f.src = mac;
    f.channel = channel;
    Answer a{cls, type, 0, fcode, word_bytes(words)};
    f.cmds.push_back(encode(a));
    send_frame(f);
}

bool Model::send_frame(const Frame &frame) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    Link *l = link_holding(s, frame.via);
    if (!l) return false;
    const Registration *reg = reg_of(*l, frame.via);
    std::vector<uint8_t> rec = address(frame.family, reg->ifindex, l->host, frame.src, frame.kind, frame.channel);
    for (const auto &c : frame.cmds) append_cmd(rec, c);
    send_record(s, *l, std::move(rec));
    return true;
}

void Model::script_frames(uint16_t channel, const std::vector<std::vector<uint8_t>> &frames, const Mac &mac) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    auto &script = s.devices[mac].speech[channel].script;
    script.insert(script.end(), frames.begin(), frames.end());
}

std::vector<std::vector<uint8_t>> Model::played(uint16_t channel, const Mac &mac) const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.devices.find(mac);
    if (it == s.devices.end()) return {};
    auto sp = it->second.speech.find(channel);
    return sp == it->second.speech.end() ? std::vector<std::vector<uint8_t>>{} : sp->second.played;
}

ChannelMode Model::channel_mode(uint16_t channel, const Mac &mac) const {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.devices.find(mac);
    if (it == s.devices.end()) return {};
    auto sp = it->second.speech.find(channel);
    return sp == it->second.speech.end() ? ChannelMode{} : sp->second.set;
}

void Model::pieces_after_stop(unsigned k) {
    State &s = st();
    std::lock_guard<std::mutex> lk(s.mu);
    s.pieces_after_stop = k;
}

Model &model() {
    static Model m;
    return m;
}

}  // namespace dsp

extern "C" int dspmodel_start(const struct dspmodel_config *cfg) {
    using namespace dsp;
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    stop_locked_parts(s, lk);
    s.devices.clear();
    reset_device(s.devices[kDefaultMac], DeviceConfig{});
    s.rules.clear();
    s.violations.clear();
    s.withheld.clear();
    s.delayed.clear();
    s.reg_err = 0;
    s.reg_err_n = 0;
    s.pieces_after_stop = 0;
    s.in = s.out = 0;
    s.link_buffer = cfg && cfg->link_buffer ? static_cast<int>(cfg->link_buffer) : 4 << 20;
    s.running = true;
    if (cfg && cfg->automatic) {
        if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            s.running = false;
            return -errno;
        }
        s.stop.store(false);
        s.thread = std::thread(thread_main);
    }
    lk.unlock();
    pal_set_dsp_socket_factory(factory);
    pal_register_priv_setsockopt(SOL_DSPE, PAL_SOCKOPT_ANY, option);
    return 0;
}

extern "C" void dspmodel_stop(void) {
    using namespace dsp;
    pal_set_dsp_socket_factory(nullptr);
    State &s = st();
    std::unique_lock<std::mutex> lk(s.mu);
    stop_locked_parts(s, lk);
}
