#ifndef PEERS_ISDN_NT_PCAP_H
#define PEERS_ISDN_NT_PCAP_H
// The peer's capture of the D-channel: link type 177 (LINUX_LAPD), whose
// pseudo-header says which way a frame went and whether the capturing
// side is the network side, so Wireshark reads C/R right.  Stamped with
// the peer's own clock.
#include <stdint.h>

#include <string>

#include "peers/isdn_nt/lapd_kind.h"

namespace isdn_nt {

class Pcap {
public:
    ~Pcap();
    // Creates (or empties) the file, mode 0600.  False when it cannot.
    bool open(const std::string &path, bool network_side);
    void write(bool sent, const Bytes &frame, uint64_t stamp_us);

private:
    int fd_ = -1;
    bool network_side_ = false;
};

}  // namespace isdn_nt

#endif
