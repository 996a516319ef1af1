/*
 * Protects and unprotects single RTP and RTCP packets in place, with session keys derived from one
 * master key and salt. Derivation and payload encryption both run through the same counter block
 * and keystream helpers; only what goes into the block differs. Sending encrypts first, then
 * computes the tag over the ciphertext, then appends MKI and tag; receiving checks MKI and tag
 * before it touches a byte. The keys are the only state kept, so packets can be handled in any
 * order.
 */
#include "tests/support/srtp_ref.h"

#include <algorithm>

#include "tests/support/evp_peer.h"

namespace tg_test {
namespace {

const char *evp_name(SrtpRefCipher c, size_t key_len) {
    static const char *const aes[] = {"AES-128-CTR", "AES-192-CTR", "AES-256-CTR"};
    static const char *const aria[] = {"ARIA-128-CTR", "ARIA-192-CTR", "ARIA-256-CTR"};
    // Index 3 stands for an unsupported key length and must be caught before the tables, which
    // have three entries, are read.
    size_t i = key_len == 16 ? 0 : key_len == 24 ? 1 : key_len == 32 ? 2 : 3;
    if (i == 3 || c == SrtpRefCipher::Null) return nullptr;
    return c == SrtpRefCipher::AesCm ? aes[i] : aria[i];
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The counter block: salt, two zero bytes; xor'ed with the SSRC at 4 and
// with v (48 bits) at 8.
Bytes counter(const Bytes &salt, uint32_t ssrc, uint64_t v) {
    // Bytes 14 and 15 stay zero because counter mode counts the 16-byte blocks there, starting
    // from 0.
    Bytes x(16, 0);
    std::copy_n(salt.begin(), std::min<size_t>(salt.size(), 14), x.begin());
    for (int i = 0; i < 4; ++i) x[4 + i] ^= uint8_t(ssrc >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i) x[8 + i] ^= uint8_t(v >> (40 - 8 * i));
    return x;
}

size_t rtp_header_len(const Bytes &p) {
    // CSRC count 2 gives 12 + 8 = 20 bytes; an extension of 3 words then adds its 4-byte head and
    // 12 bytes, 36 in all.
    size_t hl = 12 + 4 * size_t(p[0] & 0x0f);
    if ((p[0] & 0x10) && p.size() >= hl + 4) hl += 4 + 4 * size_t(p[hl + 2] << 8 | p[hl + 3]);
    return hl;
}

}  // namespace

Bytes srtp_ref_keystream(SrtpRefCipher c, const Bytes &key, const Bytes &iv, size_t n) {
    const char *name = evp_name(c, key.size());
    if (!name) return Bytes(n, 0);
    // Encrypting zeros in counter mode yields the bare keystream, which serves as key material or
    // is XORed onto a payload.
    return evp_cipher(name, true, key, iv, Bytes(n, 0));
}

Bytes srtp_ref_derive(SrtpRefCipher c, const Bytes &master_key, const Bytes &master_salt, uint8_t label, uint64_t r,
                      size_t n) {
    // the label at byte 7 is the SSRC slot's last byte
    return srtp_ref_keystream(c, master_key, counter(master_salt, label, r), n);
}

SrtpRef::SrtpRef(const SrtpRefPolicy &p) : p_(p) {
    // rekey reads p_, so the policy has to be stored first.
    rekey(p.r);
    size_t kl = p.key.size();
    // The SRTCP keys are derived here once, at index 0; a later rekey leaves them alone.
    cek_ = srtp_ref_derive(p.cipher, p.key, p.salt, 3, 0, kl);
    cak_ = srtp_ref_derive(p.cipher, p.key, p.salt, 4, 0, 20);
    csk_ = srtp_ref_derive(p.cipher, p.key, p.salt, 5, 0, 14);
}

void SrtpRef::rekey(uint64_t r) {
    size_t kl = p_.key.size();
    ek_ = srtp_ref_derive(p_.cipher, p_.key, p_.salt, 0, r, kl);
    ak_ = srtp_ref_derive(p_.cipher, p_.key, p_.salt, 1, r, 20);
    sk_ = srtp_ref_derive(p_.cipher, p_.key, p_.salt, 2, r, 14);
}

void SrtpRef::crypt(const Bytes &key, const Bytes &salt, uint32_t ssrc, uint64_t index, bool rtcp, uint8_t *p,
                    size_t n) const {
    if (p_.cipher == SrtpRefCipher::Null || !n) return;
    // SRTCP's 31-bit index sits where SRTP's 48-bit one ends
    Bytes ks = srtp_ref_keystream(p_.cipher, key, counter(salt, ssrc, rtcp ? index & 0x7fffffff : index), n);
    for (size_t i = 0; i < n; ++i) p[i] ^= ks[i];
}

// SRTP passes the ROC, which is authenticated although the packet does not hold it. SRTCP passes
// null, since its index word is already part of the bytes covered.
Bytes SrtpRef::mac(const Bytes &ak, const uint8_t *p, size_t n, const uint8_t *roc) const {
    Bytes in(p, p + n);
    if (roc) in.insert(in.end(), roc, roc + 4);
    return evp_hmac("SHA1", ak, in);
}

void SrtpRef::protect(Bytes &rtp, uint32_t roc) const {
    uint16_t seq = uint16_t(rtp[2] << 8 | rtp[3]);
    size_t hl = rtp_header_len(rtp);
    // The packet index is the ROC above the 16-bit sequence number: ROC 1 and sequence 2 give
    // 65538. The header stays in clear but is covered by the tag.
    crypt(ek_, sk_, be32(&rtp[8]), uint64_t(roc) << 16 | seq, false, rtp.data() + hl, rtp.size() - hl);
    uint8_t r[4];
    put32(r, roc);
    Bytes tag;
    if (p_.tag_len) {
        tag = mac(ak_, rtp.data(), rtp.size(), r);
        tag.resize(p_.tag_len);
        // With a 10-byte tag, 6 bytes of MAC remain and the ROC takes the last 4. Sequence number
        // 0 counts as a multiple, so it carries the ROC too.
        if (p_.roc_period && seq % p_.roc_period == 0) std::copy_n(r, 4, tag.end() - 4);
    }
    // The MKI goes in after the MAC is computed, so the tag does not cover it.
    rtp.insert(rtp.end(), p_.mki.begin(), p_.mki.end());
    rtp.insert(rtp.end(), tag.begin(), tag.end());
}

bool SrtpRef::unprotect(Bytes &srtp, uint32_t roc) const {
    size_t trail = p_.mki.size() + p_.tag_len;
    if (srtp.size() < 12 + trail) return false;
    size_t n = srtp.size() - trail;
    if (!std::equal(p_.mki.begin(), p_.mki.end(), srtp.begin() + long(n))) return false;
    uint16_t seq = uint16_t(srtp[2] << 8 | srtp[3]);
    bool carried = p_.roc_period && seq % p_.roc_period == 0;
    uint8_t r[4];
    put32(r, roc);
    if (p_.tag_len) {
        Bytes want = mac(ak_, srtp.data(), n, r);
        // Where the ROC is carried, the MAC is compared only up to it; the 4 ROC bytes are then
        // compared with the caller's roc.
        size_t cmp = carried ? p_.tag_len - 4 : p_.tag_len;
        const uint8_t *tag = srtp.data() + n + p_.mki.size();
        if (!std::equal(want.begin(), want.begin() + long(cmp), tag)) return false;
        if (carried && !std::equal(r, r + 4, tag + p_.tag_len - 4)) return false;
    }
    srtp.resize(n);
    size_t hl = rtp_header_len(srtp);
    crypt(ek_, sk_, be32(&srtp[8]), uint64_t(roc) << 16 | seq, false, srtp.data() + hl, srtp.size() - hl);
    return true;
}

void SrtpRef::protect_rtcp(Bytes &rtcp, uint32_t index, bool encrypt) const {
    if (encrypt) crypt(cek_, csk_, be32(&rtcp[4]), index, true, rtcp.data() + 8, rtcp.size() - 8);
    uint8_t w[4];
    // The top bit tells the receiver whether the payload is encrypted. The word is appended before
    // the MAC so that the tag covers both flag and index.
    put32(w, (encrypt ? 0x80000000u : 0) | (index & 0x7fffffff));
    rtcp.insert(rtcp.end(), w, w + 4);
    Bytes tag = p_.tag_len ? mac(cak_, rtcp.data(), rtcp.size(), nullptr) : Bytes();
    tag.resize(p_.tag_len);
    rtcp.insert(rtcp.end(), p_.mki.begin(), p_.mki.end());
    rtcp.insert(rtcp.end(), tag.begin(), tag.end());
}

bool SrtpRef::unprotect_rtcp(Bytes &srtcp, uint32_t *index) const {
    size_t trail = p_.mki.size() + p_.tag_len;
    // 12 is the 8-byte RTCP header plus the 4-byte index word.
    if (srtcp.size() < 12 + trail) return false;
    size_t n = srtcp.size() - trail;
    if (!std::equal(p_.mki.begin(), p_.mki.end(), srtcp.begin() + long(n))) return false;
    if (p_.tag_len) {
        Bytes want = mac(cak_, srtcp.data(), n, nullptr);
        if (!std::equal(want.begin(), want.begin() + long(p_.tag_len), srtcp.data() + n + p_.mki.size())) return false;
    }
    // n still includes the index word, its last 4 bytes; it is cut off only after the MAC has been
    // checked over it.
    uint32_t w = be32(&srtcp[n - 4]);
    *index = w & 0x7fffffff;
    srtcp.resize(n - 4);
    if (w & 0x80000000u) crypt(cek_, csk_, be32(&srtcp[4]), *index, true, srtcp.data() + 8, srtcp.size() - 8);
    return true;
}

}  // namespace tg_test
