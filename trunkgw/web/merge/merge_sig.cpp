// Image signatures.  A CRC-32 only tells a damaged image from a whole one;
// once a verification key is installed an image must also carry, as its
// last entry, an Ed25519 signature made with the matching private key.  It
// covers header bytes 0-15 (magic and revision byte) and everything from
// offset 32 up to the signature entry, so count, length and CRC can be
// rewritten when the entry is appended.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "web/merge/merge.h"
#include "web/merge/merge_internal.h"

namespace {

constexpr size_t kKeyFileMax = 16384;

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;

// An Ed25519 key from PEM text (public or private); null otherwise.
Pkey load_key(const void *pem, size_t len, bool priv) {
    if (!pem || len > kKeyFileMax) return nullptr;
    BIO *b = BIO_new_mem_buf(pem, static_cast<int>(len));
    if (!b) return nullptr;
    Pkey k(priv ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    if (k && EVP_PKEY_get_id(k.get()) != EVP_PKEY_ED25519) k.reset();
    return k;
}

// The message signed: the prefix and the SHA-256 of header bytes 0-15 and
// of the image's bytes [32, until).
bool message(int fd, const MergeFileHeader &hdr, off_t until, uint8_t msg[MERGE_SIG_MSG_LEN]) {
    MdCtx c(EVP_MD_CTX_new());
    if (!c || EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(c.get(), &hdr, 16) != 1 || MergeFileSeek(fd, MERGE_HEADER_SIZE, SEEK_SET) != MERGE_HEADER_SIZE)
        return false;
    std::vector<uint8_t> buf(MERGE_PIECE);
    for (off_t left = until - MERGE_HEADER_SIZE; left > 0;) {
        size_t n = static_cast<size_t>(left < MERGE_PIECE ? left : MERGE_PIECE);
        if (!merge::read_full(fd, buf.data(), n) || EVP_DigestUpdate(c.get(), buf.data(), n) != 1) return false;
        left -= static_cast<off_t>(n);
    }
    memcpy(msg, MERGE_SIG_PREFIX, MERGE_SIG_PREFIX_LEN);  // with its NUL
    unsigned int dl = 0;
    return EVP_DigestFinal_ex(c.get(), msg + MERGE_SIG_PREFIX_LEN, &dl) == 1 && dl == 32;
}

}  // namespace

extern "C" int MergeVerifyEd25519(const void *pem, size_t pem_len, const uint8_t *msg, size_t msg_len,
                                  const uint8_t *sig) {
    Pkey k = load_key(pem, pem_len, false);
    MdCtx c(EVP_MD_CTX_new());
    if (!k || !c || !sig || !msg) return 0;
    if (EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, k.get()) != 1) return 0;
    return EVP_DigestVerify(c.get(), sig, MERGE_SIG_SIZE, msg, msg_len) == 1 ? 1 : 0;
}

namespace merge {

bool signature_ok(int fd, const MergeFileHeader &hdr, const std::vector<Entry> &entries, const char *key_path) {
    if (entries.empty()) return false;
    const Entry &s = entries.back();
    const off_t end = MERGE_HEADER_SIZE + static_cast<off_t>(be32(hdr.abLength));
    if (s.type != MERGE_TYPE_SIGNATURE || s.gzip() || s.length != MERGE_SIG_SIZE || s.end() != end) return false;
    std::string pem;
    uint8_t sig[MERGE_SIG_SIZE], msg[MERGE_SIG_MSG_LEN];
    if (!read_small_file(key_path, kKeyFileMax, pem)) return false;
    if (!read_at(fd, s.header + MERGE_ENTRY_SIZE, sig, sizeof sig) || !message(fd, hdr, s.header, msg)) return false;
    return MergeVerifyEd25519(pem.data(), pem.size(), msg, sizeof msg, sig) == 1;
}

}  // namespace merge

extern "C" int MergeSignFile(const char *image, const char *key_path) {
    std::string pem;
    if (!image || !key_path || !merge::read_small_file(key_path, kKeyFileMax, pem)) return 0;
    Pkey k = load_key(pem.data(), pem.size(), true);
    if (!k) return 0;
    int fd = open(image, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    MergeFileHeader hdr;
    std::vector<merge::Entry> entries;
    struct stat st;
    bool ok = merge::read_at(fd, 0, &hdr, sizeof hdr) && fstat(fd, &st) == 0 && merge::walk_entries(fd, hdr, entries);
    const off_t end = MERGE_HEADER_SIZE + static_cast<off_t>(merge::be32(hdr.abLength));
    // a whole image, not signed yet
    ok = ok && st.st_size == end && (entries.empty() || entries.back().type != MERGE_TYPE_SIGNATURE) &&
         merge::be16(hdr.abCount) < 0xFFFF;
    uint8_t msg[MERGE_SIG_MSG_LEN], sig[MERGE_SIG_SIZE];
    size_t sig_len = sizeof sig;
    MdCtx c(EVP_MD_CTX_new());
    ok = ok && c && message(fd, hdr, end, msg) && EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
         EVP_DigestSign(c.get(), sig, &sig_len, msg, sizeof msg) == 1 && sig_len == sizeof sig;
    bool appended = false;
    if (ok) {
        MergeEntryHeader e{};
        memcpy(e.acMagic, MERGE_ENTRY_MAGIC, 4);
        merge::put16(e.abType, MERGE_TYPE_SIGNATURE);
        memcpy(e.abName, "signature", 9);
        merge::put32(e.abLength, MERGE_SIG_SIZE);
        appended = true;
        ok = MergeFileSeek(fd, end, SEEK_SET) == end && MergeFileWrite(fd, sizeof e, &e) == sizeof e &&
             MergeFileWrite(fd, sizeof sig, sig) == sizeof sig;
    }
    if (ok) {
        int32_t len = 0;
        uint32_t crc = GetFileCRC32(fd, MERGE_HEADER_SIZE, &len);
        merge::put16(hdr.abCount, static_cast<uint16_t>(merge::be16(hdr.abCount) + 1));
        merge::put32(hdr.abLength, static_cast<uint32_t>(len));
        merge::put32(hdr.abCrc, crc);
        ok = len >= 0 && MergeFileSeek(fd, 0, SEEK_SET) == 0 && MergeFileWrite(fd, sizeof hdr, &hdr) == sizeof hdr &&
             fsync(fd) == 0;
    }
    if (!ok && appended && ftruncate(fd, end) != 0) ok = false;  // the image as it was, but for a failed header
    close(fd);
    return ok ? 1 : 0;
}
