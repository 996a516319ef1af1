#ifndef PEERS_MEDIAFAR_MEDIAFAR_H
#define PEERS_MEDIAFAR_MEDIAFAR_H
// The media far end's SRTP: libsrtp2 (Debian's) behind a small interface,
// with no code of the board's.  One Session is one libsrtp2 context with
// one policy for RTP and RTCP alike.
#include <stdint.h>

#include <string>
#include <vector>

namespace mediafar {

using Bytes = std::vector<uint8_t>;

enum class Suite {
    AesCm128HmacSha1_80,
    AesCm128HmacSha1_32,
    AesCm256HmacSha1_80,
    AesCm256HmacSha1_32,
    NullCipherHmacSha1_80,
    NullCipherNullAuth,
};

struct Policy {
    Suite suite = Suite::AesCm128HmacSha1_80;
    Bytes key, salt;           // the master key (its suite's length) and a 14-byte salt
    unsigned window = 128;
    Bytes mki;                 // empty: none
    bool inbound = true;       // ssrc_any_inbound, else ssrc_any_outbound
};

// The key length of a suite, and the tag length it sends.
size_t key_len(Suite s);
size_t tag_len(Suite s);
const char *name(Suite s);

class Session {
public:
    explicit Session(const Policy &p);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool ok() const { return ctx_ != nullptr; }
    // Each answers libsrtp2's status (0 success) and changes the packet in place.
    int protect(Bytes &rtp);
    int unprotect(Bytes &srtp);
    int protect_rtcp(Bytes &rtcp);
    int unprotect_rtcp(Bytes &srtcp);
    // The ROC libsrtp2 keeps for the stream of ssrc, or -1.
    int64_t roc(uint32_t ssrc) const;

private:
    void *ctx_ = nullptr;
    bool mki_ = false;
};

}  // namespace mediafar
#endif
