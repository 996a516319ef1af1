/*
 * Sends raw E1 records over a socket and collects the ones that come back. The frame and line
 * methods, and run() through them, all go through send(), which puts the header in front and
 * writes one record per call. Incoming records pass through unread_, where frames() leaves those
 * it was not asked for, so receive() and frames() can be mixed without losing records.
 */
#include "peers/scriptline/scriptline.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scriptline {

ScriptLine::ScriptLine(int fd) : fd_(fd) {}

ScriptLine::~ScriptLine() {
    if (fd_ >= 0) close(fd_);
}

bool ScriptLine::send(uint8_t type, uint8_t ts, const void *data, size_t len) {
    if (len > E1_MAX_PAYLOAD) return false;
    uint8_t buf[E1_MAX_RECORD];
    e1_rec_hdr h = {type, ts, static_cast<uint16_t>(len)};
    memcpy(buf, &h, sizeof h);
    if (len) memcpy(buf + sizeof h, data, len);
    ssize_t n;
    do {
        // The leading :: picks the socket call over the member of the same name. With MSG_NOSIGNAL
        // a closed far end gives false, not a SIGPIPE.
        n = ::send(fd_, buf, sizeof h + len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof h + len);
}

bool ScriptLine::dch(const Bytes &f) { return send(E1_REC_DCH_FRAME, E1_DCH_TIMESLOT, f.data(), f.size()); }
bool ScriptLine::dch_bad_crc(const Bytes &f) { return send(E1_REC_DCH_BAD_CRC, E1_DCH_TIMESLOT, f.data(), f.size()); }
bool ScriptLine::dch_abort(const Bytes &f) { return send(E1_REC_DCH_ABORT, E1_DCH_TIMESLOT, f.data(), f.size()); }
bool ScriptLine::bch(uint8_t ts, const Bytes &f) { return send(E1_REC_BCH_FRAME, ts, f.data(), f.size()); }
bool ScriptLine::bch_bad_crc(uint8_t ts, const Bytes &f) { return send(E1_REC_BCH_BAD_CRC, ts, f.data(), f.size()); }

bool ScriptLine::line(uint8_t conditions, uint16_t crc4_errors) {
    e1_line_cond c = {conditions, 0, crc4_errors};
    return send(E1_REC_LINE, 0, &c, sizeof c);
}

// Steps go out without pauses. The first failure ends the run, with the steps before it already
// sent.
bool ScriptLine::run(const std::vector<Step> &script) {
    for (const Step &s : script) {
        bool ok = false;
        switch (s.kind) {
        case Step::DchFrame: ok = dch(s.data); break;
        case Step::DchBadCrc: ok = dch_bad_crc(s.data); break;
        case Step::DchAbort: ok = dch_abort(s.data); break;
        case Step::BchFrame: ok = bch(s.timeslot, s.data); break;
        case Step::BchBadCrc: ok = bch_bad_crc(s.timeslot, s.data); break;
        case Step::Line: ok = line(s.conditions, s.crc4_errors); break;
        }
        if (!ok) return false;
    }
    return true;
}

std::vector<Record> ScriptLine::receive() {
    uint8_t buf[E1_MAX_RECORD];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // The cast to a signed type matters: compared as unsigned, the -1 for an empty socket
        // would pass as a huge length.
        if (n < static_cast<ssize_t>(sizeof(e1_rec_hdr))) break;
        e1_rec_hdr h;
        memcpy(&h, buf, sizeof h);
        if (h.length != static_cast<size_t>(n) - sizeof h) continue;  // not a record
        unread_.push_back({h.type, h.timeslot, Bytes(buf + sizeof h, buf + n)});
    }
    std::vector<Record> out;
    // Hands over the records set aside earlier, ahead of the new ones, and leaves unread_ empty.
    out.swap(unread_);
    return out;
}

// With D, B, D waiting, asking for D returns two frames and keeps B for the next call.
std::vector<Bytes> ScriptLine::frames(uint8_t type) {
    std::vector<Bytes> out;
    std::vector<Record> rest;
    for (auto &r : receive()) {
        if (r.type == type)
            out.push_back(r.data);
        else
            rest.push_back(std::move(r));
    }
    unread_ = std::move(rest);  // other records stay for the next receive()
    return out;
}

std::string hex(const Bytes &b) {
    std::string s;
    // Room for a blank, two digits and the terminating zero; bytes 08 and 1f give "08 1f".
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        snprintf(t, sizeof t, i ? " %02x" : "%02x", b[i]);
        s += t;
    }
    return s;
}

}  // namespace scriptline
