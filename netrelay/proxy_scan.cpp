/*
 * netrelay: SIP message scanning, and the value tables of the proxies.
 *
 * The SIP proxy never parses a message: one pass pulls out what session
 * tracking needs (the line code of the first line, the Call-ID, the From
 * and To tags, the CSeq) without copying the message.  Header names are
 * matched in their exact case, with "f: " and "t: " the only compact
 * forms, and only at the start of a header line, so "Contact: " never
 * reads as "t: " nor "Reply-To: " as "To: ".  Every value the scanner
 * keeps fits a session: a message with a longer one counts as carrying
 * none of the four, since keeping only part of a dialog's identity (a
 * response without its To tag, say) would make it another dialog.
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/time.h>

#include "netrelay/proxy.h"

struct sip_method {
    u32 code;
    const char *name;
};

/* In code order, which also puts INVITE before INFO and REGISTER before
 * REFER for names that share their first letter. */
static const struct sip_method sip_methods[SIP_METHODS] = {
    {SIP_ACK, "ACK"},         {SIP_BYE, "BYE"},         {SIP_CANCEL, "CANCEL"},   {SIP_INVITE, "INVITE"},
    {SIP_INFO, "INFO"},       {SIP_MESSAGE, "MESSAGE"}, {SIP_NOTIFY, "NOTIFY"},   {SIP_OPTIONS, "OPTIONS"},
    {SIP_PRACK, "PRACK"},     {SIP_REGISTER, "REGISTER"}, {SIP_REFER, "REFER"},   {SIP_SUBSCRIBE, "SUBSCRIBE"},
    {SIP_UPDATE, "UPDATE"},
};

static inline int is_digit(char c) { return c >= '0' && c <= '9'; }

/* The decimal number at *p (before end), saturating; *p moves past it. */
static u32 dec_read(const char **p, const char *end) {
    u32 v = 0;
    for (; *p < end && is_digit(**p); ++*p) {
        u32 d = (u32)(**p - '0');
        v = v > (0xFFFFFFFFu - d) / 10 ? 0xFFFFFFFFu : v * 10 + d;
    }
    return v;
}

/* The end of the line at p: its "\r\n", or end. */
static const char *line_end(const char *p, const char *end) {
    while (p < end) {
        const char *cr = (const char *)memchr(p, '\r', (size_t)(end - p));
        if (!cr || cr + 1 >= end) return end;
        if (cr[1] == '\n') return cr;
        p = cr + 1;
    }
    return end;
}

static inline int starts(const char *p, const char *end, const char *name, unsigned n) {
    return (unsigned)(end - p) >= n && memcmp(p, name, n) == 0;
}

const char *_memstr(const char *text, unsigned len, const char *pattern) {
    size_t n = strlen(pattern);
    if (n == 0) return text;
    const char *end = text + len;
    for (const char *p = text; (size_t)(end - p) >= n;) {
        p = (const char *)memchr(p, pattern[0], (size_t)(end - p) - n + 1);
        if (!p) return NULL;
        if (memcmp(p, pattern, n) == 0) return p;
        ++p;
    }
    return NULL;
}

const char *_memstr2(const char *text, unsigned len, const char *pattern) { return _memstr(text, len, pattern); }

int _linestrcmp(const char *text, unsigned len, const char *pattern) {
    unsigned n = (unsigned)strlen(pattern);
    if (len < n) return -1;
    for (unsigned i = 0; i < n; i++)
        if (text[i] == '\r' || text[i] == ';' || text[i] != pattern[i]) return (int)(n - i);
    return 0;
}

u32 _lineatoul(const char *text, unsigned len, int field) {
    const char *p = text, *end = text + len;
    for (int f = 1; f < field; f++) {
        while (p < end && *p != ' ') p++;
        if (p >= end) return 0;
        p++;
    }
    if (end - p < 3 || !is_digit(*p)) return 0;
    return dec_read(&p, end);
}

unsigned _memcpy(char *dst, const char *src, unsigned len) {
    unsigned n = 0;
    for (; n < len && src[n] != ';' && src[n] != '\r'; n++) dst[n] = src[n];
    return n;
}

u32 ELFHash(const char *text, unsigned len) {
    u32 h = 0;
    for (unsigned i = 0; i < len; i++) {
        h = (h << 4) + (u8)text[i];
        u32 g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

u32 _sip_req_string(const char *text, unsigned len) {
    if (len == 0) return 0;
    for (unsigned i = 0; i < SIP_METHODS; i++)
        if (sip_methods[i].name[0] == text[0] && _linestrcmp(text, len, sip_methods[i].name) == 0)
            return sip_methods[i].code;
    return 0;
}

const char *_sip_string_req(u32 code) {
    static char resp[24];
    if (code >= SIP_ACK && code <= SIP_UPDATE) return sip_methods[code - SIP_ACK].name;
    snprintf(resp, sizeof(resp), "resp_%d", (int)code);
    return resp;
}

/* A value of [p, end) up to ';' or a carriage return into v: 0, or -1
 * when it is longer than a session keeps. */
static int sip_value(struct prx_sipval *v, const char *p, const char *end) {
    unsigned room = (unsigned)(end - p) < PRX_SIPVAL_ROOM ? (unsigned)(end - p) : PRX_SIPVAL_ROOM;
    unsigned n = _memcpy(v->text, p, room);
    if (n > PRX_SIPVAL_MAX) return -1;
    v->text[n] = 0;
    v->len = n;
    return 0;
}

/* The tag of a From or To line [p, le) into v; a line without one
 * leaves it absent. */
static int sip_tag(struct prx_sipval *v, const char *p, const char *le) {
    const char *t = _memstr(p, (unsigned)(le - p), "tag=");
    if (t) return sip_value(v, t + 4, le);
    v->len = 0;
    v->text[0] = 0;
    return 0;
}

/* The three values absent: empty texts, and the hash of the empty one. */
static void sip_absent(struct prx_sipval *cid, struct prx_sipval *ftag, struct prx_sipval *ttag) {
    cid->len = ftag->len = ttag->len = 0;
    cid->text[0] = ftag->text[0] = ttag->text[0] = 0;
    cid->hash = 0;
}

#define SEEN_CID  0x1
#define SEEN_CSEQ 0x2
#define SEEN_FROM 0x4
#define SEEN_TO   0x8
#define SEEN_ALL  0xF

u32 _sip_scan_code(const struct prx_payload *payload, struct prx_sipval *cid, struct prx_sipval *ftag,
                   struct prx_sipval *ttag, struct prx_cseq *cseq) {
    const char *p = payload->text, *end = p + payload->len;
    const u32 number = cseq->number;
    sip_absent(cid, ftag, ttag);
    cseq->method = 0;

    while (p < end && *p == ' ') p++;
    u32 code = _sip_req_string(p, (unsigned)(end - p));
    const char *eol = NULL;
    if (!code && starts(p, end, "SIP/", 4)) {
        eol = line_end(p, end);
        code = _lineatoul(p, (unsigned)(eol - p), 2);
        if (code < SIP_STATUS_MIN || code > SIP_STATUS_MAX) code = 0;
    }
    if (!code) return 0;
    if (!eol) eol = line_end(p, end);
    if (eol == end) return code;

    unsigned seen = 0;
    for (p = eol + 2; p < end && seen != SEEN_ALL;) {
        const char *le = line_end(p, end);
        int bad = 0;
        switch (*p) {
        case 'C':
            if (starts(p, le, "Call-ID: ", 9)) {
                bad = sip_value(cid, p + 9, le);
                if (!bad) cid->hash = ELFHash(cid->text, cid->len);
                seen |= SEEN_CID;
            } else if (starts(p, le, "CSeq: ", 6)) {
                const char *q = p + 6;
                while (q < le && *q == ' ') q++;
                cseq->number = dec_read(&q, le);
                while (q < le && *q != ' ') q++;
                while (q < le && *q == ' ') q++;
                cseq->method = _sip_req_string(q, (unsigned)(le - q));
                seen |= SEEN_CSEQ;
            }
            break;
        case 'F':
        case 'f':
            if (starts(p, le, "From: ", 6) || starts(p, le, "f: ", 3)) {
                bad = sip_tag(ftag, p, le);
                seen |= SEEN_FROM;
            }
            break;
        case 'T':
        case 't':
            if (starts(p, le, "To: ", 4) || starts(p, le, "t: ", 3)) {
                bad = sip_tag(ttag, p, le);
                seen |= SEEN_TO;
            }
            break;
        }
        if (bad) {
            sip_absent(cid, ftag, ttag);
            cseq->number = number;
            cseq->method = 0;
            return code;
        }
        p = le == end ? end : le + 2;
    }
    return code;
}

unsigned prx_linecpy(char *dst, unsigned room, const char *text, unsigned len) {
    unsigned n = 0;
    if (room == 0) return 0;
    for (; n + 1 < room && n < len && text[n] != '\r' && text[n] != '\n'; n++) dst[n] = text[n];
    dst[n] = 0;
    return n;
}

unsigned prx_msgstat_index(u32 line) {
    if (line >= SIP_STATUS_MIN && line <= SIP_STATUS_MAX) return line - SIP_STATUS_MIN;
    if (line >= SIP_ACK && line <= SIP_UPDATE) return PRX_MSGSTAT_METHOD + (line - SIP_ACK);
    return PRX_MSGSTAT_OTHER;
}

/* ---- value tables ---- */

/* per method, in code order: the session timer (ticks) and its cause */
static const struct {
    u32 ticks;
    u32 cause;
} sip_timers[SIP_METHODS] = {
    {9 * PRX_HZ, 3},   {65 * PRX_HZ, 4},  {65 * PRX_HZ, 5}, {33 * PRX_HZ, 6}, {9 * PRX_HZ, 8},
    {9 * PRX_HZ, 9},   {9 * PRX_HZ, 10},  {9 * PRX_HZ, 11}, {9 * PRX_HZ, 12}, {9 * PRX_HZ, 7},
    {9 * PRX_HZ, 13},  {9 * PRX_HZ, 14},  {9 * PRX_HZ, 15},
};

u32 prx_timer_val(u32 method) {
    return method >= SIP_ACK && method <= SIP_UPDATE ? sip_timers[method - SIP_ACK].ticks : 0;
}

u32 prx_cause_val(u32 method) {
    return method >= SIP_ACK && method <= SIP_UPDATE ? sip_timers[method - SIP_ACK].cause : 0;
}

static const char *const prx_causes[] = {
    NULL,      "closed call", "registry", "ack",   "bye",    "cancel",    "invite", "register", "info",
    "message", "notify",      "options",  "prack", "refer",  "subscribe", "update", "block",
};

const char *prx_cause_string(u32 cause) {
    return cause >= 1 && cause < ARRAY_SIZE(prx_causes) ? prx_causes[cause] : "unknown";
}

/* the H.323 TCP session states: word and the timer each sets (ticks) */
static const struct {
    const char *word;
    u32 ticks;
} prx_tcpstates[] = {
    {"none", 0},
    {"syn_local", 10 * PRX_HZ},
    {"syn_remote", 10 * PRX_HZ},
    {"syn+_local", 10 * PRX_HZ},
    {"syn+_remote", 10 * PRX_HZ},
    {"established_local", 0},
    {"established_remote", 0},
    {"data_local", 0},
    {"data_remote", 0},
    {"fin_local", 7 * PRX_HZ},
    {"fin_remote", 7 * PRX_HZ},
    {"finished", 5 * PRX_HZ},
    {"reset", 4 * PRX_HZ},
    {"block", 3 * PRX_HZ},
};

const char *prx_tcpcause_string(u32 state) {
    return state < ARRAY_SIZE(prx_tcpstates) ? prx_tcpstates[state].word : "unknown";
}

u32 prx_tcptmr_duration(u32 state) { return state < ARRAY_SIZE(prx_tcpstates) ? prx_tcpstates[state].ticks : 0; }

/* A maximum of 0 would divide by zero: such an address weighs as full. */
u32 prx_loadval(u32 active, u32 max, int digits) {
    if (max == 0) return PRX_LOAD_FULL;
    u32 scale = 1;
    for (int i = 0; i < digits; i++) scale *= 10;
    return active * (scale / max);
}

/* The text after the next sep; NULL when there is none. */
static const char *after(const char *text, char sep) {
    const char *p = strchr(text, sep);
    return p ? p + 1 : NULL;
}

static inline int hex_digit(char c) {
    return is_digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

/* The number that begins text, in base 10 or 16, wrapping in 32 bits
 * (the callers keep its low byte). */
static u32 part_read(const char *text, int base) {
    u32 v = 0;
    for (int d; (d = base == 16 ? hex_digit(*text) : is_digit(*text) ? *text - '0' : -1) >= 0; text++)
        v = v * (u32)base + (u32)d;
    return v;
}

int prx_inet_addr(const char *text, u32 *out) {
    const char *b = after(text, '.');
    const char *c = b ? after(b, '.') : NULL;
    const char *d = c ? after(c, '.') : NULL;
    if (!d) return -1;
    *out = part_read(text, 10) << 24 | (part_read(b, 10) & 0xFF) << 16 | (part_read(c, 10) & 0xFF) << 8 |
           (part_read(d, 10) & 0xFF);
    return 0;
}

int prx_inethw_addr(const char *text, u8 *out) {
    const char *part[6] = {text};
    for (int i = 1; i < 6; i++)
        if (!(part[i] = after(part[i - 1], ':'))) return -1;
    for (int i = 0; i < 6; i++) out[i] = (u8)part_read(part[i], 16);
    return 0;
}

/* ---- the wall clock ---- */

static inline long floor_div(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

/* Days since 1970-01-01 to the civil date, in the proleptic Gregorian
 * calendar, counted in 400-year eras from 0000-03-01 so that a leap day
 * ends each year. */
static void civil_from_days(long days, struct rtc_time *tm) {
    long z = days + 719468;
    long era = floor_div(z, 146097);
    long doe = z - era * 146097;                                    /* 0..146096 */
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; /* 0..399 */
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              /* from March 1 */
    long mp = (5 * doy + 2) / 153;
    long year = yoe + era * 400 + (mp >= 10);
    int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    tm->tm_mday = (int)(doy - (153 * mp + 2) / 5 + 1);
    tm->tm_mon = (int)(mp < 10 ? mp + 2 : mp - 10);
    tm->tm_year = (int)(year - 1900);
    tm->tm_yday = (int)(mp >= 10 ? doy - 306 : doy + 59 + leap);
    tm->tm_wday = (int)(days - floor_div(days + 4, 7) * 7 + 4);
}

/* UTC: the kernel keeps no time zone. */
void prx_getrtc(struct rtc_time *out) {
    struct timeval tv;
    do_gettimeofday(&tv);
    long t = (long)tv.tv_sec + soc_diff_time;
    long days = floor_div(t, 86400), secs = t - days * 86400;
    civil_from_days(days, out);
    out->tm_hour = (int)(secs / 3600);
    out->tm_min = (int)(secs / 60 % 60);
    out->tm_sec = (int)(secs % 60);
    out->tm_isdst = 0;
}
