// The web password record $PWVAL.
//
// The board keeps a salted PBKDF2-HMAC-SHA256 of the password, never the
// password or a fast checksum of it (the old record, the decimal CRC-16 of
// the password, is as good as the password itself: texts with any wanted
// CRC are found in a moment).  A record of the old form still lets its
// password in once, and is rewritten in the new form on that match.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "services/config_keys.h"
#include "services/config_store.h"
#include "services/print_lines.h"
#include "web/app/web_app.h"
#include "web/app/web_pages.h"

namespace {

// What an old reader takes for the CRC: more than any 16-bit value.
constexpr char kScheme[] = "65536$pbkdf2-sha256$";
constexpr int kMaxIterations = 1000000;  // a record's own count, bounded: one check stays short
constexpr size_t kB64Salt = (WEB_PW_SALT_LEN * 4 + 2) / 3;  // 22
constexpr size_t kB64Hash = (WEB_PW_HASH_LEN * 4 + 2) / 3;  // 43
static_assert(sizeof kScheme - 1 + 6 + 1 + kB64Salt + 1 + kB64Hash <= CONFIG_TEXT_MAX,
              "the record fits a value of the store");

// base64 (RFC 4648) without padding.
size_t Encode(const uint8_t *in, size_t n, char *out) {
    unsigned char tmp[((WEB_PW_HASH_LEN + 2) / 3) * 4 + 1];
    int len = EVP_EncodeBlock(tmp, in, static_cast<int>(n));
    while (len > 0 && tmp[len - 1] == '=') --len;
    memcpy(out, tmp, static_cast<size_t>(len));
    out[len] = '\0';
    return static_cast<size_t>(len);
}

// Exactly n bytes from the unpadded text of length len.
bool Decode(const char *text, size_t len, uint8_t *out, size_t n) {
    if (len != (n * 4 + 2) / 3) return false;
    char padded[((WEB_PW_HASH_LEN + 2) / 3) * 4 + 1];
    memcpy(padded, text, len);
    while (len % 4) padded[len++] = '=';
    unsigned char tmp[sizeof padded];
    // EVP_DecodeBlock counts the padding's zero bytes too
    if (EVP_DecodeBlock(tmp, reinterpret_cast<unsigned char *>(padded), static_cast<int>(len)) !=
        static_cast<int>(len / 4 * 3))
        return false;
    memcpy(out, tmp, n);
    return true;
}

bool Derive(const char *password, const uint8_t *salt, int iterations, uint8_t *hash) {
    return PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)), salt, WEB_PW_SALT_LEN, iterations,
                             EVP_sha256(), WEB_PW_HASH_LEN, hash) == 1;
}

struct Record {
    int iterations;
    uint8_t salt[WEB_PW_SALT_LEN];
    uint8_t hash[WEB_PW_HASH_LEN];
};

// The new form: scheme, iterations, salt and hash, nothing else.
bool ParseRecord(const char *text, Record *r) {
    if (strncmp(text, kScheme, sizeof kScheme - 1) != 0) return false;
    const char *p = text + sizeof kScheme - 1;
    char *end;
    const long it = strtol(p, &end, 10);
    if (end == p || *p < '1' || *p > '9' || *end != '$' || it > kMaxIterations) return false;
    r->iterations = static_cast<int>(it);
    const char *salt = end + 1;
    const char *dollar = strchr(salt, '$');
    return dollar && Decode(salt, static_cast<size_t>(dollar - salt), r->salt, sizeof r->salt) &&
           Decode(dollar + 1, strlen(dollar + 1), r->hash, sizeof r->hash);
}

// The old form as the old reader took it: a whole number (decimal, 0x
// hexadecimal or 0 octal).
bool ParseLegacy(const char *text, unsigned long *crc) {
    char *end;
    *crc = strtoul(text, &end, 0);
    return end != text && *end == '\0' && text[0] != '-' && text[0] != '+';
}

struct Miss {
    uint32_t peer;
    uint64_t until;
};
Miss g_misses[16];  // the server thread's alone

}  // namespace

extern "C" int WebPasswordStore(const char *password) {
    Record r;
    r.iterations = WEB_PW_ITERATIONS;
    if (RAND_bytes(r.salt, sizeof r.salt) != 1 || !Derive(password, r.salt, r.iterations, r.hash)) return -1;
    char salt[kB64Salt + 1], hash[kB64Hash + 1], text[CONFIG_TEXT_MAX + 1];
    Encode(r.salt, sizeof r.salt, salt);
    Encode(r.hash, sizeof r.hash, hash);
    snprintf(text, sizeof text, "%s%d$%s$%s", kScheme, r.iterations, salt, hash);
    OPENSSL_cleanse(r.hash, sizeof r.hash);
    return ConfigSetParam(cfgkey::PWVAL, text) == CONFIG_OK ? 0 : -1;
}

extern "C" int WebPasswordMatch(const char *typed) {
    char stored[webapp::kConfigRoom];
    if (ConfigGetParam(cfgkey::PWVAL, stored, sizeof stored) != CONFIG_OK || !stored[0]) return 0;
    Record r;
    if (ParseRecord(stored, &r)) {
        uint8_t hash[WEB_PW_HASH_LEN];
        const bool ok = Derive(typed, r.salt, r.iterations, hash) && CRYPTO_memcmp(hash, r.hash, sizeof hash) == 0;
        OPENSSL_cleanse(hash, sizeof hash);
        return ok;
    }
    unsigned long crc;
    if (!ParseLegacy(stored, &crc)) {
        mt_printf("Web password record malformed: nobody is let in\r\n");
        return 0;
    }
    if (crc != EccCrc16(0, typed, static_cast<uint32_t>(strlen(typed)))) return 0;
    if (WebPasswordStore(typed) == 0 && ConfigCommit() == CONFIG_OK)
        mt_printf("Web password record rewritten in the new form\r\n");
    return 1;
}

namespace webapp {

uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int CheckPeerPassword(uint32_t peer, const char *typed) {
    const uint64_t now = NowMs();
    Miss *slot = &g_misses[0];
    for (Miss &m : g_misses) {
        if (m.peer == peer && now < m.until) return 0;  // held back, not checked
        if (m.until < slot->until) slot = &m;             // the oldest goes first
    }
    if (WebPasswordMatch(typed)) return 1;
    *slot = {peer, now + WEB_PW_HOLD_MS};
    return 0;
}

void ForgetMisses() { memset(g_misses, 0, sizeof g_misses); }

}  // namespace webapp
