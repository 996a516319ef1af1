#ifndef PEERS_SCRIPTLINE_SCRIPTLINE_H
#define PEERS_SCRIPTLINE_SCRIPTLINE_H
// Scripted far end of the board's E1 line.  It speaks only the line's
// records (platform/hw/e1_line_proto.h): it sends raw frames and line
// conditions in the order given and collects what the board sends.  No
// protocol runs here; the ISDN network side builds on the same socket.
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/hw/e1_line_proto.h"

namespace scriptline {

typedef std::vector<uint8_t> Bytes;

struct Record {
    uint8_t type;
    uint8_t timeslot;
    Bytes data;
};

struct Step {
    enum Kind { DchFrame, DchBadCrc, DchAbort, BchFrame, BchBadCrc, Line } kind;
    Bytes data;            // frame bytes
    uint8_t timeslot = 0;  // B-channel frames
    uint8_t conditions = 0;
    uint16_t crc4_errors = 0;
};

class ScriptLine {
public:
    explicit ScriptLine(int fd);   // takes ownership
    ~ScriptLine();
    ScriptLine(const ScriptLine &) = delete;
    ScriptLine &operator=(const ScriptLine &) = delete;

    // Each returns false when the record could not be sent.
    bool dch(const Bytes &frame);
    bool dch_bad_crc(const Bytes &frame);
    bool dch_abort(const Bytes &frame);
    bool bch(uint8_t timeslot, const Bytes &frame);
    bool bch_bad_crc(uint8_t timeslot, const Bytes &frame);
    bool line(uint8_t conditions, uint16_t crc4_errors = 0);
    bool run(const std::vector<Step> &script);

    // Everything the board has sent so far (without waiting).
    std::vector<Record> receive();
    // Only the frames of one kind (E1_REC_DCH_FRAME, E1_REC_BCH_FRAME...).
    std::vector<Bytes> frames(uint8_t type);
    int fd() const { return fd_; }

private:
    bool send(uint8_t type, uint8_t ts, const void *data, size_t len);
    int fd_;
    std::vector<Record> unread_;
};

// "xx xx xx" hexadecimal text of a frame, for test messages.
std::string hex(const Bytes &b);

}  // namespace scriptline
#endif
