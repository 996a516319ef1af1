#ifndef KF_PCAP_FILE_H
#define KF_PCAP_FILE_H
// A capture file in the classic pcap format, shared by the facade's
// network devices and the hardware models' line captures.  Stamps are
// wall-clock time, like any trace stamp.
#include <stddef.h>
#include <stdint.h>

#include <mutex>

namespace kf {

class PcapFile {
public:
    static constexpr uint32_t kLinkEthernet = 1;     // DLT_EN10MB
    static constexpr uint32_t kLinkLinuxLapd = 177;  // DLT_LINUX_LAPD

    PcapFile() = default;
    PcapFile(const PcapFile &) = delete;
    PcapFile &operator=(const PcapFile &) = delete;
    ~PcapFile();

    // Appends to an existing capture (a restarted board keeps one file);
    // creates it with mode 0600 and the header of `linktype` otherwise.
    // 0 or -errno.
    int open(const char *path, uint32_t linktype);
    void close();
    bool is_open() const;
    // One record: an optional pseudo-header, then the frame.  A failed
    // write ends the capture; what is being captured goes on.
    void write(const void *pseudo, size_t pseudo_len, const void *frame, size_t len);

private:
    mutable std::mutex mu_;  // guards fd_
    int fd_ = -1;
};

}  // namespace kf
#endif
