// The peer's end of the E1 line: its records, the filters between the
// line and libpri, the held frames and the capture.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "peers/isdn_nt/peer.h"
#include "platform/hw/e1_line_proto.h"

namespace isdn_nt {

// With no socket name, the descriptor from the options is used as it is. Otherwise this blocks
// until one client connects, and that connection becomes line_fd_.
bool Peer::open_line() {
    if (opt_.listen.empty()) {
        line_fd_ = opt_.line_fd;
        return true;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The copy below includes the terminating zero, so with Linux's 108-byte sun_path a name of
    // 107 characters passes and one of 108 is refused.
    if (opt_.listen.size() >= sizeof sa.sun_path) {
        fprintf(stderr, "isdn_nt: --listen %s: longer than a socket name may be (%zu bytes)\n",
                opt_.listen.c_str(), sizeof sa.sun_path - 1);
        return false;
    }
    memcpy(sa.sun_path, opt_.listen.c_str(), opt_.listen.size() + 1);
    // A socket left by an earlier run is in the way; nothing else is removed.
    struct stat st;
    if (lstat(sa.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(sa.sun_path);
    // SOCK_SEQPACKET keeps record boundaries, which take_line_records() relies on: it takes each
    // recv() as one record.
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listen_fd_, 1) != 0) {
        fprintf(stderr, "isdn_nt: --listen %s: %s\n", opt_.listen.c_str(), strerror(errno));
        return false;
    }
    report("event LISTENING path=" + opt_.listen);
    do {
        line_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (line_fd_ < 0 && errno == EINTR);
    // close() and unlink() may overwrite errno, so accept4's value is kept for the message.
    const int e = errno;
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(sa.sun_path);  // one connection: the name has served
    if (line_fd_ < 0) {
        fprintf(stderr, "isdn_nt: --listen %s: accept: %s\n", opt_.listen.c_str(), strerror(e));
        return false;
    }
    return true;
}

// Header and payload are joined in one buffer so that a single send() carries the whole record. On
// a closed line nothing is sent or reported; MSG_NOSIGNAL turns a vanished reader into an error
// report instead of a SIGPIPE.
void Peer::send_line_record(uint8_t type, const uint8_t *data, size_t len) {
    if (line_fd_ < 0 || len > E1_MAX_PAYLOAD) return;
    uint8_t buf[E1_MAX_RECORD];
    const e1_rec_hdr h = {type, type == E1_REC_LINE ? uint8_t(0) : uint8_t(E1_DCH_TIMESLOT), uint16_t(len)};
    memcpy(buf, &h, sizeof h);
    if (len) memcpy(buf + sizeof h, data, len);
    ssize_t n;
    do {
        n = send(line_fd_, buf, sizeof h + len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(sizeof h + len)) error(std::string("line: send failed: ") + strerror(errno));
}

void Peer::send_line_conditions(uint8_t conditions, uint16_t crc4_errors) {
    // Kept because line_carries_frames() judges later frames by it: LOS, AIS or LFA stops frames
    // to the board until a call without those bits.
    conditions_ = conditions;
    const e1_line_cond c = {conditions, 0, crc4_errors};
    send_line_record(E1_REC_LINE, reinterpret_cast<const uint8_t *>(&c), sizeof c);
}

// A frame cannot cross a line that has lost its signal or its framing.
bool Peer::line_carries_frames() const {
    return line_fd_ >= 0 && !(conditions_ & (E1_COND_LOS | E1_COND_AIS | E1_COND_LFA));
}

void Peer::take_line_records() {
    static uint8_t buf[E1_MAX_RECORD + 1];
    while (line_fd_ >= 0) {
        // MSG_TRUNC makes recv() return the record's true length even when it exceeds buf, so an
        // oversized record is refused below instead of being taken in cut form.
        const ssize_t n = recv(line_fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // nothing more
        if (n == 0) {
            report("event LINE_CLOSED");
            close(line_fd_);
            // This ends the loop, and from here send_line_record() does nothing and
            // line_carries_frames() answers false.
            line_fd_ = -1;
            line_closed_ = true;
            return;
        }
        e1_rec_hdr h;
        if (size_t(n) > E1_MAX_RECORD || size_t(n) < sizeof h) {
            error("line: record of " + std::to_string(n) + " bytes");
            continue;
        }
        memcpy(&h, buf, sizeof h);
        if (h.length != size_t(n) - sizeof h) {
            error("line: record says " + std::to_string(h.length) + " bytes, carries " +
                  std::to_string(size_t(n) - sizeof h));
            continue;
        }
        const uint8_t *p = buf + sizeof h;
        if (h.type == E1_REC_DCH_FRAME) {
            from_board(Bytes(p, p + h.length));
        } else if (h.type == E1_REC_BOARD_STATUS && h.length == sizeof(e1_board_status)) {
            e1_board_status st;
            memcpy(&st, p, sizeof st);
            report("event BOARD_STATUS framer_in_reset=" + std::to_string(st.framer_in_reset) +
                   " clock_master=" + std::to_string(st.clock_master) +
                   " bch_timeslot=" + std::to_string(st.bch_timeslot));
        }
        // B-channel frames and underruns are not the D-channel's business.
    }
}

// Captured as the line carried them, before the filters; they reach
// libpri with pass_arrived().
void Peer::from_board(const Bytes &frame) {
    pcap_.write(false, frame, clock_now_us());
    arrived_.push_back(frame);
}

// The queue is tested anew after each frame, so one added meanwhile goes through in the same pass,
// in order of arrival.
void Peer::pass_arrived() {
    while (!arrived_.empty()) {
        const Bytes f = std::move(arrived_.front());
        arrived_.pop_front();
        filtered(Dir::ToPeer, f);
    }
}

void Peer::from_libpri(const Bytes &frame) { filtered(Dir::ToBoard, frame); }

// At most one rule acts on a frame. Say an "any" Drop with left 2 is listed before a Hold for kind
// 5 with left 1: the first frame of kind 5 is held and spends the Hold, the second falls to the
// Drop, whose left becomes 1.
void Peer::filtered(Dir dir, const Bytes &frame) {
    const int kind = frame_kind(frame);
    Rule *r = nullptr;
    for (Rule &x : rules_) {
        if (x.dir != dir || x.left == 0 || (x.kind != kind && x.kind != -1)) continue;
        if (!r || (r->kind == -1 && x.kind == kind)) r = &x;  // a rule for the kind beats "any"
    }
    if (!r) {
        deliver(dir, frame);
        return;
    }
    // A negative left is not counted down, so such a rule does not run out.
    if (r->left > 0) --r->left;
    switch (r->action) {
    case Action::Drop:
        report(std::string("dropped ") + dir_name(dir) + " " + hex(frame));
        break;
    case Action::Hold:
        held_.push_back({dir, frame});
        report(std::string("held ") + dir_name(dir) + " " + hex(frame));
        break;
    case Action::Dup:
        deliver(dir, frame);
        deliver(dir, frame);
        break;
    }
}

void Peer::deliver(Dir dir, const Bytes &frame) {
    if (dir == Dir::ToPeer) {
        report("frame to-peer " + hex(frame));
        to_libpri_.push_back(frame);
        feed_libpri();
        return;
    }
    // Tested after the filters, so a rule's count is spent even when the line then stops the
    // frame.
    if (!line_carries_frames()) {
        report("dropped to-board " + hex(frame) + " line");
        return;
    }
    send_line_record(E1_REC_DCH_FRAME, frame.data(), frame.size());
    // Frames to the board are captured after the filters, unlike arriving ones: a Dup shows twice,
    // and a dropped frame not at all.
    pcap_.write(true, frame, clock_now_us());
    report("frame to-board " + hex(frame));
}

}  // namespace isdn_nt
