#ifndef PLATFORM_HW_E1_LINE_H
#define PLATFORM_HW_E1_LINE_H
// The framer's E1 line: a SOCK_SEQPACKET socket to the far end carrying
// the records of e1_line_proto.h, and a capture of every good D-channel
// frame, both ways, in a pcap of link type 177 (LINUX_LAPD).  Frames with
// a bad CRC, aborted ones and those lost to an underrun stay out of the
// capture: it holds only what a LAPD entity would accept.
#include <stdint.h>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/hw/e1_line_proto.h"
#include "platform/hw/peb2256_model.h"
#include "platform/kernel/pcap_file.h"

namespace hw {

class PcapLapd {
public:
    // Appends to an existing capture of ours (a restarted board keeps one
    // file); creates it with mode 0600 otherwise.  0 or -errno.
    int open(const char *path, bool network_side);
    void close() { file_.close(); }
    bool is_open() const { return file_.is_open(); }
    void write(bool outgoing, const uint8_t *frame, size_t len);

private:
    kf::PcapFile file_;
    bool network_side_ = false;
};

class E1Line {
public:
    // fd: the board's end of the line socket (owned, closed on destruction).
    E1Line(Peb2256Model &framer, int fd);
    ~E1Line();
    int capture(const char *pcap_path, bool network_side);
    // Applies every record waiting on the socket; returns how many.
    int pump();
    int fd() const { return fd_; }
    void send_status();
    // Extra board state for the status record.
    std::function<bool()> clock_master;
    unsigned malformed() const;
    unsigned records_in() const;
    // Records the board has sent on the line (a far end that steps only
    // when something came compares two readings).
    unsigned records_out() const;

private:
    void send(uint8_t type, uint8_t ts, const uint8_t *data, size_t len);
    void apply(const uint8_t *rec, size_t len);
    Peb2256Model &framer_;
    int fd_;
    PcapLapd pcap_;
    mutable std::mutex mu_;
    unsigned malformed_ = 0, in_ = 0, out_ = 0;
};

}  // namespace hw
#endif
