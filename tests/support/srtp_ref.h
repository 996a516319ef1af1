#ifndef TESTS_SUPPORT_SRTP_REF_H
#define TESTS_SUPPORT_SRTP_REF_H
// A reference SRTP and SRTCP for tests, on libcrypto: AES counter mode
// (RFC 3711) or ARIA counter mode (RFC 8269), HMAC-SHA1, the counter-mode
// key derivation at any derivation index r, and a ROC carried in the tag
// (the MAC's first tag length - 4 bytes, then the ROC, big-endian).  It
// keeps no index state: each call is given its packet's ROC or SRTCP
// index, so a test says exactly what the far end does.  For what
// libsrtp2 has not: ARIA, ROC carriage, r other than 0.
#include "tests/support/bytes.h"

namespace tg_test {

enum class SrtpRefCipher { Null, AesCm, AriaCtr };

// n bytes of counter-mode keystream from the 16-byte counter block iv,
// with a key of 16, 24 or 32 bytes.
Bytes srtp_ref_keystream(SrtpRefCipher c, const Bytes &key, const Bytes &iv, size_t n);
// The session key of label (0-2 SRTP, 3-5 SRTCP) at derivation index r:
// the keystream from (salt, zero-padded to 16) ^ (label << 48 | r) << 16.
Bytes srtp_ref_derive(SrtpRefCipher c, const Bytes &master_key, const Bytes &master_salt, uint8_t label, uint64_t r,
                      size_t n);

struct SrtpRefPolicy {
    SrtpRefCipher cipher = SrtpRefCipher::AesCm;
    Bytes key, salt;              // master key (16, 24, 32 bytes) and salt (14)
    size_t tag_len = 10;          // 0: no HMAC
    Bytes mki;
    uint64_t r = 0;               // the derivation index of the SRTP keys (SRTCP's is 0)
    uint16_t roc_period = 0;      // not 0: the packets whose number it divides carry the ROC
};

class SrtpRef {
public:
    explicit SrtpRef(const SrtpRefPolicy &p);
    // The SRTP keys derived anew at r (a sender that carries a ROC R
    // derives at R x 65536 + its sequence number).
    void rekey(uint64_t r);
    // In place, for the packet's ROC.
    void protect(Bytes &rtp, uint32_t roc) const;
    // false, leaving the packet as it was, when MKI or tag differ.
    bool unprotect(Bytes &srtp, uint32_t roc) const;
    void protect_rtcp(Bytes &rtcp, uint32_t index, bool encrypt) const;
    // The index word read into *index; false when MKI or tag differ.
    bool unprotect_rtcp(Bytes &srtcp, uint32_t *index) const;

    const Bytes &ek() const { return ek_; }
    const Bytes &ak() const { return ak_; }
    const Bytes &sk() const { return sk_; }

private:
    void crypt(const Bytes &key, const Bytes &salt, uint32_t ssrc, uint64_t index, bool rtcp, uint8_t *p, size_t n) const;
    Bytes mac(const Bytes &ak, const uint8_t *p, size_t n, const uint8_t *roc) const;

    SrtpRefPolicy p_;
    Bytes ek_, ak_, sk_, cek_, cak_, csk_;
};

}  // namespace tg_test
#endif
