// E1 line socket and LAPD capture.
#include "platform/hw/e1_line.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "framerdrv/peb2256.h"

namespace hw {
namespace {
constexpr uint16_t kPacketHost = 0, kPacketOutgoing = 4;
constexpr uint16_t kArphrdLapd = 8445;
constexpr uint16_t kEthPLapd = 0x0030;

void put16be(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

}  // namespace

// ---- pcap ----

int PcapLapd::open(const char *path, bool network_side) {
    network_side_ = network_side;
    return file_.open(path, kf::PcapFile::kLinkLinuxLapd);
}

void PcapLapd::write(bool outgoing, const uint8_t *frame, size_t len) {
    // Pseudo-header: packet type (direction), hardware type, address
    // length, address (first byte: 1 = this side is the network side),
    // protocol.
    uint8_t ph[16] = {};
    put16be(ph + 0, outgoing ? kPacketOutgoing : kPacketHost);
    put16be(ph + 2, kArphrdLapd);
    put16be(ph + 4, 1);
    ph[6] = network_side_ ? 1 : 0;
    put16be(ph + 14, kEthPLapd);
    file_.write(ph, sizeof ph, frame, len);
}

// ---- line ----

E1Line::E1Line(Peb2256Model &framer, int fd) : framer_(framer), fd_(fd) {
    framer_.on_tx_frame = [this](unsigned ctrl, uint8_t ts, const std::vector<uint8_t> &f) {
        if (ctrl == Peb2256Model::kDch) {
            send(E1_REC_DCH_FRAME, E1_DCH_TIMESLOT, f.data(), f.size());
            pcap_.write(true, f.data(), f.size());
        } else {
            send(E1_REC_BCH_FRAME, ts, f.data(), f.size());
        }
    };
    framer_.on_tx_underrun = [this](unsigned ctrl, uint8_t ts) {
        send(E1_REC_UNDERRUN, ctrl == Peb2256Model::kDch ? E1_DCH_TIMESLOT : ts, nullptr, 0);
    };
    framer_.on_reset = [this] { send_status(); };
}

E1Line::~E1Line() {
    framer_.on_tx_frame = nullptr;
    framer_.on_tx_underrun = nullptr;
    framer_.on_reset = nullptr;
    if (fd_ >= 0) ::close(fd_);
}

int E1Line::capture(const char *path, bool network_side) { return pcap_.open(path, network_side); }

void E1Line::send(uint8_t type, uint8_t ts, const uint8_t *data, size_t len) {
    if (fd_ < 0) return;
    if (len > E1_MAX_PAYLOAD) len = E1_MAX_PAYLOAD;
    uint8_t buf[E1_MAX_RECORD];
    e1_rec_hdr h = {type, ts, uint16_t(len)};
    memcpy(buf, &h, sizeof h);
    if (len) memcpy(buf + sizeof h, data, len);
    // A far end that does not read loses records; the board never blocks.
    if (::send(fd_, buf, sizeof h + len, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        std::lock_guard<std::mutex> lk(mu_);
        ++out_;
    }
}

void E1Line::send_status() {
    e1_board_status st = {};
    st.framer_in_reset = framer_.in_reset() ? 1 : 0;
    st.clock_master = clock_master && clock_master() ? 1 : 0;
    st.bch_timeslot = framer_.bch_timeslot();
    send(E1_REC_BOARD_STATUS, 0, reinterpret_cast<const uint8_t *>(&st), sizeof st);
}

void E1Line::apply(const uint8_t *rec, size_t len) {
    e1_rec_hdr h;
    if (len < sizeof h) {
        std::lock_guard<std::mutex> lk(mu_);
        ++malformed_;
        return;
    }
    memcpy(&h, rec, sizeof h);
    const uint8_t *p = rec + sizeof h;
    if (h.length != len - sizeof h) {
        std::lock_guard<std::mutex> lk(mu_);
        ++malformed_;
        return;
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        ++in_;
    }
    const uint8_t good = PEB2256_RSIS_VFR | PEB2256_RSIS_CRC;
    switch (h.type) {
    case E1_REC_DCH_FRAME:
        pcap_.write(false, p, h.length);
        framer_.rx_frame(Peb2256Model::kDch, E1_DCH_TIMESLOT, p, h.length, good);
        break;
    case E1_REC_DCH_BAD_CRC:
        framer_.rx_frame(Peb2256Model::kDch, E1_DCH_TIMESLOT, p, h.length, PEB2256_RSIS_VFR);
        break;
    case E1_REC_DCH_ABORT:
        framer_.rx_frame(Peb2256Model::kDch, E1_DCH_TIMESLOT, p, h.length, PEB2256_RSIS_VFR | PEB2256_RSIS_RAB);
        break;
    case E1_REC_BCH_FRAME:
        framer_.rx_frame(Peb2256Model::kBch, h.timeslot, p, h.length, good);
        break;
    case E1_REC_BCH_BAD_CRC:
        framer_.rx_frame(Peb2256Model::kBch, h.timeslot, p, h.length, PEB2256_RSIS_VFR);
        break;
    case E1_REC_LINE: {
        e1_line_cond c;
        if (h.length != sizeof c) {
            std::lock_guard<std::mutex> lk(mu_);
            ++malformed_;
            return;
        }
        memcpy(&c, p, sizeof c);
        framer_.set_line(c.conditions);
        if (c.crc4_errors) framer_.crc4_errors(c.crc4_errors);
        break;
    }
    default: {
        std::lock_guard<std::mutex> lk(mu_);
        ++malformed_;
        break;
    }
    }
}

int E1Line::pump() {
    if (fd_ < 0) return 0;
    int n = 0;
    static thread_local uint8_t buf[E1_MAX_RECORD + 1];
    for (;;) {
        ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;  // nothing more (or the far end is gone)
        if (size_t(r) > E1_MAX_RECORD) {
            std::lock_guard<std::mutex> lk(mu_);
            ++malformed_;  // truncated: longer than any record
        } else {
            apply(buf, size_t(r));
        }
        ++n;
    }
    return n;
}

unsigned E1Line::malformed() const {
    std::lock_guard<std::mutex> lk(mu_);
    return malformed_;
}
unsigned E1Line::records_in() const {
    std::lock_guard<std::mutex> lk(mu_);
    return in_;
}
unsigned E1Line::records_out() const {
    std::lock_guard<std::mutex> lk(mu_);
    return out_;
}

}  // namespace hw
