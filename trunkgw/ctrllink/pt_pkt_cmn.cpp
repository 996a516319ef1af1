// Checksum, authentication code and link key of controller-link packets.
//
// The checksum is the one's-complement sum of the header and payload words
// with bytes 10-13 (checksum and MAC) left out; an odd last byte is added
// as a plain value 0-255, not as the high half of a padded word (the one
// place where it differs from RFC 1071).
//
// The authentication code is the Message Authenticator Algorithm of
// ISO 8731-2 worked on 16-bit words: MUL1 multiplies modulo 65535 and MUL2
// modulo 65534 (both give residues, not always the least one), the key
// words J, K come from the header and an IPv4 address, and the four masks
// MA-MD come from the link key.  The working values are local to each
// computation; g_tMACSema still makes computations exclusive, as the other
// sides of the link expect, and guards the key against a reload.
//
// J and K take usMsgLen as the header carries it.  The short code (flag
// 0x80) caps only the covered length at the header plus 9 payload bytes.
//
// Link key file PT_LINK_KEY_FILE ("/home/ctrllink.key"), mode 0600, one
// setting per line, '#' starts a comment line:
//     MA=0x0801            four masks, 16-bit, hex (0x...) or decimal
//     MB=0x4021
//     MC=0x7FDF
//     MD=0xFBFF
//     ADDR_SHORT_CTL=240.0.0.1   pseudo address of short-MAC ACK/NAK packets
//     ADDR_CLASS3=240.0.0.3      pseudo address of class-3 (PPPP) packets
//     ADDR_CLASS4=240.0.0.4      pseudo address of class-4 (MPMP) packets
// All seven are required; unknown or repeated names refuse the file.  The
// values shown are the default set, used (with a warning that names no
// value) while the file is absent; the masks are the low halves of the
// ISO 8731-2 constants A, B, C, D, the addresses lie in the reserved block
// 240.0.0.0/4, which no board uses as a real address.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "ctrllink/pt_pkt.h"
#include "ctrllink/pt_stun.h"

uint32_t g_ulPtLocalIPAddr = 0;
std::atomic<uint8_t> g_blPtSTUNEnabled{0};
std::atomic<uint32_t> g_ulPtSTUNMsgTLVDstIPAddr{0};
std::atomic<uint16_t> g_usPtSTUNMsgTLVDstPort{0};
std::atomic<uint32_t> g_ulPtMappedSigIPAddr{0};
std::atomic<uint16_t> g_usPtMappedSigPort{0};
std::atomic<uint8_t> g_ucHCUMProtVersion{0};

sem_t g_tMACSema;

namespace {

uint32_t ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t o[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, o, 4);
    return v;
}

PtLinkKey default_key() {
    PtLinkKey k = {0x0801, 0x4021, 0x7FDF, 0xFBFF, 0, 0, 0};
    k.ulShortCtlAddr = ip4(240, 0, 0, 1);
    k.ulClass3Addr = ip4(240, 0, 0, 3);
    k.ulClass4Addr = ip4(240, 0, 0, 4);
    return k;
}

PtLinkKey g_strLinkKey = default_key();  // guarded by g_tMACSema once it exists
bool g_blLinkKeyDefault = true;
std::atomic<bool> g_blMACSemaInited{false};

// Takes g_tMACSema when the link's start has created it; before that no
// other thread of the link exists.
class MacLock {
   public:
    MacLock() : held_(g_blMACSemaInited.load()) {
        if (held_)
            while (sem_wait(&g_tMACSema) != 0 && errno == EINTR) {
            }
    }
    ~MacLock() {
        if (held_) sem_post(&g_tMACSema);
    }
    MacLock(const MacLock &) = delete;
    MacLock &operator=(const MacLock &) = delete;

   private:
    bool held_;
};

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint16_t rotl1(uint16_t v) { return static_cast<uint16_t>(v << 1 | v >> 15); }

void key_note(const char *path, const char *why) {
    printf("ctrllink: link key file %s refused: %s\n", path, why);
    fflush(stdout);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool parse_mask(std::string_view v, uint16_t *out) {
    if (v.empty() || v.size() > 16) return false;
    std::string s(v);
    char *end = nullptr;
    errno = 0;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (!isxdigit(static_cast<unsigned char>(s[hex ? 2 : 0]))) return false;
    unsigned long n = strtoul(s.c_str(), &end, hex ? 16 : 10);
    if (errno || *end || n > 0xFFFF) return false;
    *out = static_cast<uint16_t>(n);
    return true;
}

bool parse_addr(std::string_view v, uint32_t *out) {
    if (v.empty() || v.size() > 15) return false;
    std::string s(v);
    struct in_addr a;
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    *out = a.s_addr;
    return true;
}

// Parses the key file's text; the reason of a refusal names no value.
bool parse_key(std::string_view text, PtLinkKey *key, const char **why) {
    struct Field {
        const char *name;
        uint16_t *mask;
        uint32_t *addr;
        bool seen;
    } fields[] = {
        {"MA", &key->usMA, nullptr, false},
        {"MB", &key->usMB, nullptr, false},
        {"MC", &key->usMC, nullptr, false},
        {"MD", &key->usMD, nullptr, false},
        {"ADDR_SHORT_CTL", nullptr, &key->ulShortCtlAddr, false},
        {"ADDR_CLASS3", nullptr, &key->ulClass3Addr, false},
        {"ADDR_CLASS4", nullptr, &key->ulClass4Addr, false},
    };
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            *why = "a line without '='";
            return false;
        }
        std::string_view name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        Field *f = nullptr;
        for (auto &c : fields)
            if (name == c.name) f = &c;
        if (!f) {
            *why = "an unknown setting";
            return false;
        }
        if (f->seen) {
            *why = "a repeated setting";
            return false;
        }
        f->seen = true;
        if (f->mask ? !parse_mask(value, f->mask) : !parse_addr(value, f->addr)) {
            *why = f->mask ? "a mask that is no 16-bit number" : "a pseudo address that is no IPv4 address";
            return false;
        }
    }
    for (auto &c : fields) {
        if (!c.seen) {
            *why = "a missing setting";
            return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------
// Link key
// ---------------------------------------------------------------------

extern "C" int ptPktCmnCheckLinkKey(const PtLinkKey *key) {
    if (!key) return -1;
    if (key->ulShortCtlAddr == key->ulClass3Addr || key->ulShortCtlAddr == key->ulClass4Addr ||
        key->ulClass3Addr == key->ulClass4Addr)
        return -1;
    if ((key->usMA & key->usMC) == 0 || (key->usMB & key->usMD) == 0) return -1;
    if (key->usMC == 0xFFFF || key->usMD == 0xFFFF) return -1;
    return 0;
}

extern "C" int ptPktCmnLoadLinkKey(const char *path) {
    if (!path) path = PT_LINK_KEY_FILE;
    // Non-blocking, so a FIFO in its place cannot stop the link's start;
    // the type is checked on this very descriptor.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) {
            key_note(path, "cannot be opened");
            return -1;
        }
        {
            MacLock lk;
            g_strLinkKey = default_key();
            g_blLinkKeyDefault = true;
        }
        printf("ctrllink: warning: no link key file %s, the default link key is in use\n", path);
        fflush(stdout);
        return 1;
    }
    struct stat st;
    char buf[4096];
    ssize_t n = -1;
    const char *why = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        why = "its mode is not 0600";
    } else if (st.st_size >= static_cast<off_t>(sizeof buf)) {
        why = "too long";
    } else {
        size_t got = 0;
        while (got < sizeof buf) {
            n = read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (n < 0) why = "cannot be read";
        else if (got >= sizeof buf) why = "too long";
        else n = static_cast<ssize_t>(got);
    }
    close(fd);
    PtLinkKey key{};
    if (!why && parse_key(std::string_view(buf, static_cast<size_t>(n)), &key, &why) &&
        ptPktCmnCheckLinkKey(&key) != 0)
        why = "degenerate key (pseudo addresses not distinct, or a mask rule broken)";
    memset(buf, 0, sizeof buf);
    if (why) {
        key_note(path, why);
        return -1;
    }
    MacLock lk;
    g_strLinkKey = key;
    g_blLinkKeyDefault = false;
    return 0;
}

extern "C" int ptPktCmnLinkKeyIsDefault(void) {
    MacLock lk;
    return g_blLinkKeyDefault ? 1 : 0;
}

// ---------------------------------------------------------------------
// Common state
// ---------------------------------------------------------------------

extern "C" void ptPktCmnInitMACLock(void) {
    if (!g_blMACSemaInited.load()) {
        sem_init(&g_tMACSema, 0, 1);
        g_blMACSemaInited = true;
    }
}

extern "C" void ptPktCmnTerminate(void) {
    if (!g_blMACSemaInited.exchange(false)) return;
    sem_destroy(&g_tMACSema);
}

// ---------------------------------------------------------------------
// Checksum
// ---------------------------------------------------------------------

extern "C" uint16_t ptPktCmnBuildChecksum(const uint8_t *datagram) {
    if (!datagram) return 0;
    uint32_t len = be16(datagram + 4) + PT_PKT_HDR_LEN;
    uint32_t sum = 0;
    if (len & 1) sum += datagram[len - 1];
    for (uint32_t i = 0; i < len / 2; ++i) {
        if (i == 5 || i == 6) continue;  // checksum and MAC
        sum += be16(datagram + 2 * i);
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return htons(static_cast<uint16_t>(~sum));
}

// ---------------------------------------------------------------------
// Authentication code
// ---------------------------------------------------------------------

extern "C" void ptPktCmnMul16(uint16_t a, uint16_t b, uint16_t *U, uint16_t *L) {
    uint32_t p = static_cast<uint32_t>(a) * b;
    *U = static_cast<uint16_t>(p >> 16);
    *L = static_cast<uint16_t>(p);
}

// Modulo 65535 with end-around carry: 65536 is 1.
extern "C" uint16_t ptPktCmnMul1(uint16_t a, uint16_t b) {
    uint16_t u, l;
    ptPktCmnMul16(a, b, &u, &l);
    uint32_t s = static_cast<uint32_t>(u) + l;
    if (s > 0xFFFF) s += 1;
    return static_cast<uint16_t>(s);
}

// Modulo 65534: 65536 is 2, so the upper half counts twice and every carry
// out of 16 bits brings 2 back in.  The published variant (MUL2A) drops the
// carry of doubling the upper half.
static uint16_t mul2(uint16_t a, uint16_t b, bool carryUpper) {
    uint16_t u, l;
    ptPktCmnMul16(a, b, &u, &l);
    uint16_t u2 = static_cast<uint16_t>(2u * u);
    if (carryUpper && (u & 0x8000)) u2 = static_cast<uint16_t>(u2 + 2);
    uint32_t s = static_cast<uint32_t>(u2) + l;
    if (s > 0xFFFF) s += 2;
    return static_cast<uint16_t>(s);
}

extern "C" uint16_t ptPktCmnMul2(uint16_t a, uint16_t b) { return mul2(a, b, true); }

extern "C" uint16_t ptPktCmnMul2A(uint16_t a, uint16_t b) { return mul2(a, b, false); }

// Replaces the bytes 0x00 and 0xFF, which would weaken the products, and
// records where it did so in PAT.
extern "C" void ptPktCmnByt(uint16_t x, uint16_t y, uint16_t *U, uint16_t *L, uint16_t *pat) {
    uint8_t b[4] = {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x), static_cast<uint8_t>(y >> 8),
                    static_cast<uint8_t>(y)};
    unsigned p = 0;
    for (auto &bi : b) {
        p <<= 1;
        if (bi == 0) {
            p += 1;
            bi = static_cast<uint8_t>(p);
        } else if (bi == 0xFF) {
            p += 1;
            bi = static_cast<uint8_t>(0xFF - p);
        }
    }
    *U = static_cast<uint16_t>(b[0] << 8 | b[1]);
    *L = static_cast<uint16_t>(b[2] << 8 | b[3]);
    *pat = static_cast<uint16_t>(p);
}

extern "C" void ptPktCmnBuildJK(const uint8_t *datagram, uint32_t address, uint16_t *J, uint16_t *K) {
    uint8_t a[4];
    memcpy(a, &address, 4);  // network order: a[0] is the first dotted octet
    uint16_t cs = be16(datagram + 10);
    uint16_t len = be16(datagram + 4), seq = be16(datagram + 6), ack = be16(datagram + 8);
    *J = static_cast<uint16_t>((datagram[0] | datagram[2] | (a[0] ^ a[3]) << 8) ^ cs ^ (len & seq));
    *K = static_cast<uint16_t>((datagram[1] | datagram[3] | (a[1] ^ a[2]) << 8) ^ cs ^ (len & ack));
}

extern "C" void ptPktCmnPrelude(PtPktMACState *st, uint16_t J, uint16_t K) {
    uint16_t J1, K1, P;
    ptPktCmnByt(J, K, &J1, &K1, &P);
    uint16_t Q = static_cast<uint16_t>((P + 1) * (P + 1));
    uint16_t J12 = ptPktCmnMul1(J1, J1), J22 = ptPktCmnMul2(J1, J1);
    uint16_t J14 = ptPktCmnMul1(J12, J12), J24 = ptPktCmnMul2(J22, J22);
    uint16_t J16 = ptPktCmnMul1(J12, J14), J26 = ptPktCmnMul2(J22, J24);
    uint16_t J18 = ptPktCmnMul1(J12, J16), J28 = ptPktCmnMul2(J22, J26);
    uint16_t K12 = ptPktCmnMul1(K1, K1), K22 = ptPktCmnMul2(K1, K1);
    uint16_t K14 = ptPktCmnMul1(K12, K12), K24 = ptPktCmnMul2(K22, K22);
    uint16_t K15 = ptPktCmnMul1(K1, K14), K25 = ptPktCmnMul2(K1, K24);
    uint16_t K17 = ptPktCmnMul1(K12, K15), K27 = ptPktCmnMul2(K22, K25);
    uint16_t K19 = ptPktCmnMul1(K12, K17), K29 = ptPktCmnMul2(K22, K27);
    uint16_t H4 = J14 ^ J24, H5 = ptPktCmnMul2(static_cast<uint16_t>(K15 ^ K25), Q);
    uint16_t H6 = J16 ^ J26, H7 = K17 ^ K27;
    uint16_t H8 = J18 ^ J28, H9 = K19 ^ K29;
    uint16_t pat;
    ptPktCmnByt(H4, H5, &st->X, &st->Y, &pat);
    ptPktCmnByt(H6, H7, &st->V, &st->W, &pat);
    ptPktCmnByt(H8, H9, &st->S, &st->T, &pat);
}

// Caller holds g_tMACSema (or runs before the link's threads exist).
extern "C" void ptPktCmnABCD(PtPktMACState *st) {
    st->MA = g_strLinkKey.usMA;
    st->MB = g_strLinkKey.usMB;
    st->MC = g_strLinkKey.usMC;
    st->MD = g_strLinkKey.usMD;
}

extern "C" void ptPktCmnMainLoop(PtPktMACState *st, uint16_t M) {
    st->V = rotl1(st->V);
    uint16_t E = st->V ^ st->W;
    st->X ^= M;
    st->Y ^= M;
    uint16_t F = static_cast<uint16_t>((static_cast<uint16_t>(E + st->Y) | st->MA) & st->MC);
    uint16_t G = static_cast<uint16_t>((static_cast<uint16_t>(E + st->X) | st->MB) & st->MD);
    st->X = ptPktCmnMul1(st->X, F);
    st->Y = ptPktCmnMul2(st->Y, G);
}

extern "C" uint16_t ptPktCmnCoda(PtPktMACState *st) {
    ptPktCmnMainLoop(st, st->S);
    ptPktCmnMainLoop(st, st->T);
    return st->X ^ st->Y;
}

extern "C" uint16_t ptPktCmnBuildMAC(const uint8_t *datagram, uint32_t address, int full) {
    if (!datagram) return 0;
    uint32_t payload = be16(datagram + 4);
    if (!full && payload > PT_PKT_SHORT_MAC_PAYLOAD) payload = PT_PKT_SHORT_MAC_PAYLOAD;
    uint32_t len = payload + PT_PKT_HDR_LEN;

    MacLock lk;
    PtPktMACState st;
    uint16_t J, K;
    ptPktCmnBuildJK(datagram, address, &J, &K);
    ptPktCmnPrelude(&st, J, K);
    ptPktCmnABCD(&st);
    if (len & 1) ptPktCmnMainLoop(&st, datagram[len - 1]);
    for (uint32_t i = len / 2; i-- > 7;) ptPktCmnMainLoop(&st, be16(datagram + 2 * i));
    for (int i = 5; i >= 0; --i) ptPktCmnMainLoop(&st, be16(datagram + 2 * i));
    return htons(ptPktCmnCoda(&st));
}

// ---------------------------------------------------------------------
// NAT-discovery element search (the authentication code needs it)
// ---------------------------------------------------------------------

extern "C" int ptPktCmnGetSTUNTLVTypeIndex(const uint8_t *data, int length, uint8_t type) {
    if (!data || length <= 0) return -1;
    int i = 0;
    while (i < length) {
        if (data[i] == type) return i;
        if (length - i < 3) break;
        i += data[i + 1] + 2;
    }
    return -1;
}

extern "C" const uint8_t *ptPktCmnFindSTUNTLV(const uint8_t *data, int length, uint8_t type) {
    int i = ptPktCmnGetSTUNTLVTypeIndex(data, length, type);
    if (i < 0 || length - i < 2) return nullptr;
    bool shortForm = type == PT_STUN_TLV_CHANGE_REQ || type == PT_STUN_TLV_ERR_CODE;
    unsigned value = shortForm ? PT_STUN_SHORT_VALUE_LEN : PT_STUN_ADDR_VALUE_LEN;
    if (data[i + 1] != value || static_cast<unsigned>(length - i) < 2 + value) return nullptr;
    return data + i;
}

// ---------------------------------------------------------------------
// Storing the checksum and the MAC; the validity test on receipt
// ---------------------------------------------------------------------

namespace {

struct PseudoAddrs {
    uint32_t shortCtl, class3, class4;
};
PseudoAddrs pseudo_addrs() {
    MacLock lk;
    return {g_strLinkKey.ulShortCtlAddr, g_strLinkKey.ulClass3Addr, g_strLinkKey.ulClass4Addr};
}

// Short-MAC acknowledgements and negative acknowledgements, and every
// class-3 and class-4 packet, are keyed with a pseudo address instead of a
// real one; null when the packet takes the sender's address.
const uint32_t *pseudo_for(const PseudoAddrs &pa, uint8_t msgType, uint8_t flags) {
    unsigned cls = PT_PKT_CLASS_OF(msgType);
    if (cls == PT_PKT_CLASS_CONTROL && (flags & (PT_PKT_FLAG_ACK | PT_PKT_FLAG_NAK)) &&
        (flags & PT_PKT_FLAG_SHORT_MAC))
        return &pa.shortCtl;
    if (cls == PT_PKT_CLASS_PPPP) return &pa.class3;
    if (cls == PT_PKT_CLASS_MPMP) return &pa.class4;
    return nullptr;
}

}  // namespace

extern "C" int ptPktTxSetChecksum(PtPktSndInfo *info) {
    if (!info) return -1;
    uint16_t cs = ptPktCmnBuildChecksum(info->aucPkt);
    memcpy(info->aucPkt + 10, &cs, 2);
    return 0;
}

extern "C" int ptPktTxSetMAC(PtPktSndInfo *info, unsigned int sndFlags) {
    if (!info) return -1;
    uint8_t *d = info->aucPkt;
    uint8_t type = d[2], flags = d[3];
    uint16_t plen = be16(d + 4);
    uint32_t host = g_ulPtLocalIPAddr;
    if (g_blPtSTUNEnabled) {
        uint32_t mapped = g_ulPtMappedSigIPAddr.load();
        if (!(flags & PT_PKT_FLAG_SUBCTL)) {
            if (sndFlags & PT_PKT_SNDOPT_STUN_DST) host = g_ulPtSTUNMsgTLVDstIPAddr.load();
            else if (mapped) host = mapped;
        } else if ((plen == 0 || d[PT_PKT_HDR_LEN] != PT_SUBCTL_STUN) && mapped) {
            host = mapped;
        }
    }
    uint32_t addr = htonl(host);
    PseudoAddrs pa = pseudo_addrs();
    if (const uint32_t *p = pseudo_for(pa, type, flags)) addr = *p;
    uint16_t mac = ptPktCmnBuildMAC(d, addr, !(flags & PT_PKT_FLAG_SHORT_MAC));
    memcpy(d + 12, &mac, 2);
    return 0;
}

extern "C" int ptPktRxCheckPktValidity(const PtRxBuffer *slot) {
    if (!slot || slot->iPktLen < static_cast<int32_t>(PT_PKT_HDR_LEN) ||
        slot->iPktLen > static_cast<int32_t>(PT_PKT_MAX_LEN))
        return 0;
    const uint8_t *d = slot->aucPkt;
    uint16_t plen = be16(d + 4);
    if (slot->iPktLen != plen + static_cast<int32_t>(PT_PKT_HDR_LEN)) return 0;
    uint16_t cs = ptPktCmnBuildChecksum(d);
    if (memcmp(&cs, d + 10, 2) != 0) return 0;

    uint8_t type = d[2], flags = d[3];
    uint32_t addr = slot->strSrcAddr.sin_addr.s_addr;
    PseudoAddrs pa = pseudo_addrs();
    if (const uint32_t *p = pseudo_for(pa, type, flags)) {
        addr = *p;
    } else if (PT_PKT_CLASS_OF(type) == PT_PKT_CLASS_GENERAL && (flags & PT_PKT_FLAG_SUBCTL) && plen >= 2 &&
               d[PT_PKT_HDR_LEN] == PT_SUBCTL_STUN) {
        // NAT discovery keys its MAC with the sender's own view of its
        // address, carried in the source-address element, when it has one
        // that counts.
        if (const uint8_t *e = ptPktCmnFindSTUNTLV(d + PT_PKT_HDR_LEN + 2, plen - 2, PT_STUN_TLV_SRC_ADDR))
            memcpy(&addr, e + 6, 4);
    }
    uint16_t mac = ptPktCmnBuildMAC(d, addr, !(flags & PT_PKT_FLAG_SHORT_MAC));
    return memcmp(&mac, d + 12, 2) == 0 ? 1 : 0;
}

extern "C" void ptPktRxConvHdrNetToHost(PtRxBuffer *slot) {
    if (!slot) return;
    for (int off = 4; off < static_cast<int>(PT_PKT_HDR_LEN); off += 2) {
        uint16_t v = be16(slot->aucPkt + off);
        memcpy(slot->aucPkt + off, &v, 2);
    }
}
