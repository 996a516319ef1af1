#ifndef TESTS_SUPPORT_CTRLLINK_KIT_H
#define TESTS_SUPPORT_CTRLLINK_KIT_H
// What a test of the controller link needs around it: doubles of the
// link's neighbours (the raw sender and the gateway core's MAC search and
// identity globals; thread names: threadname_double.h), and a peer's side of
// the wire: datagrams built as a peer builds them (header, checksum and
// authentication code through the link's own codec) and UDP sockets.
#include <netinet/in.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace tg_test {

// ---- doubles ----

// sendtomac records each frame, then sends the datagram with sendto, so
// the peer still receives it.
struct RawSend {
    int sock;
    std::vector<uint8_t> data;
    uint32_t dst;   // host order
    uint16_t port;  // host order
    std::array<uint8_t, 6> mac;
};
std::vector<RawSend> raw_sends();
void clear_raw_sends();
// GetHcum_MacSearch answers 1 with mac for hostAddr (mac null: never).
void set_hcum_mac_search(uint32_t hostAddr, const uint8_t *mac);
// The gateway core's g_dwLocalIpAddr and g_oMacAddress for the next start.
void set_board_identity(uint32_t hostAddr, const uint8_t mac[6]);
// Clears the MAC search and the identity (object library
// ctrllink_gw_doubles: without the raw sender, for a test that links the
// board's own sendtomac).
void reset_gw_doubles();
// Clears everything above.
void reset_link_doubles();

// ---- the peer's side ----

// Pseudo addresses of the default link key (host order), keying class-3,
// class-4 and short-MAC control packets.
constexpr uint32_t kKeyShortCtlAddr = 0xF0000001u;  // 240.0.0.1
constexpr uint32_t kKeyClass3Addr = 0xF0000003u;
constexpr uint32_t kKeyClass4Addr = 0xF0000004u;

// An application message: call id, slot, 2, code, element length, elements.
std::vector<uint8_t> app_msg(uint8_t code, const std::vector<uint8_t> &elements = {},
                             std::array<uint8_t, 4> callId = {0, 0, 0, 0});

struct PeerPkt {
    uint8_t type;
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
    uint16_t seq = 1;
    uint16_t ack = 0xFFFF;
    uint8_t sndr = 0x21;  // the main control board
    uint8_t version = 18;
};
// The datagram, its checksum and code sealed with keyAddr (host order):
// the sender's address, or a pseudo address above.
std::vector<uint8_t> link_datagram(const PeerPkt &p, uint32_t keyAddr);

// The header of a datagram as received (fields converted to host order).
struct PeerHdr {
    uint8_t version, sndr, type, flags;
    uint16_t len, seq, ack, checksum, mac;
};
PeerHdr peer_header(const std::vector<uint8_t> &d);

// A UDP socket of the test, bound to ip:port (SO_REUSEADDR); with
// joinGroup bound to any address at port and a member of 239.20.19.50 on
// ip's interface.
class UdpPeer {
   public:
    UdpPeer(uint32_t ip, uint16_t port, bool joinGroup = false);
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    void send_to(const std::vector<uint8_t> &d, uint32_t ip, uint16_t port) const;
    // The next datagram within timeoutMs; false when none came.
    bool recv(std::vector<uint8_t> *d, sockaddr_in *from = nullptr, int timeoutMs = 1000) const;
    // Every datagram that comes within timeoutMs of the one before.
    std::vector<std::vector<uint8_t>> drain(int timeoutMs = 50) const;
    int fd() const { return fd_; }

   private:
    int fd_;
};

}  // namespace tg_test

#endif
