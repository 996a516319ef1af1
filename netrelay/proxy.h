#ifndef NETRELAY_PROXY_H
#define NETRELAY_PROXY_H
/*
 * netrelay: the tables of the signalling and media proxies, and the text
 * routines their packet paths read SIP with.
 *
 * Tables (proxy_tables.cpp).  Every list is a ring with a head, of
 * records from kmalloc.  The families share one shape:
 *   add      appends the record unless that very record is listed; the
 *            record, or NULL when it was listed already
 *   del      unlinks a listed record (its links are then poisoned); the
 *            record, or NULL when it was not listed
 *   index    the n-th record from 0, or NULL
 *   target   the first record whose key matches, or NULL
 *   release  n >= 0: unlinks and returns the n-th record, not freed;
 *            n < 0, or no n-th record: unlinks and frees every record
 * A creation function answers NULL when memory is short and changes no
 * list.  Nothing here masks interrupts: every caller (commands, packet
 * paths, the expiry thread, the reports) holds them masked while it uses
 * the tables, which is all the locking the one processor needs.
 *
 * Invariants: a client is in one server's list and its capacity pointer
 * names a record of _proxy_sigcap; a SIP session is in the bucket of its
 * Call-ID hash of the server it was made on; a timer is in that server's
 * timer list and names its session, which names it back.  A TCP session
 * sits in the bucket it stores, of the shared table.
 *
 * Text (proxy_scan.cpp): payloads are length-bounded and need not be
 * terminated; no routine reads outside the length it is given.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/rtc.h>
#include <linux/compiler.h>
#include <asm/system.h>

#include "include/netrelayc.h"
#include "netrelay/if_relay.h"

struct sk_buff;
struct nf_ifh;

#define PRX_MAGIC_SIGP      0x53494750u     /* "SIGP": signalling proxy on */
#define PRX_MAGIC_MEDP      0x4D454450u     /* "MEDP": media proxy on */

#define PRX_BUCKETS         512
#define PRX_SCANBUF_SIZE    512             /* bytes of each scan buffer (_cid, _ftag, _ttag) */
#define PRX_SIPVAL_ROOM     260             /* text bytes of a SIP text value in a session */
#define PRX_SIPVAL_MAX      (PRX_SIPVAL_ROOM - 1)   /* characters a value may have */
#define PRX_LOAD_DIGITS     5               /* the proxies' load weights: 100000 is full */
#define PRX_LOAD_FULL       0xFFFFFFFFu     /* the weight of an address without capacity */
#define PRX_HZ              200             /* ticks a second */
#define PRX_TRACE_CHUNKS    256             /* 4 KB text chunks the trace may hold; lines beyond are counted lost */

/* line codes: methods; a status line gives its status code (100-699) */
#define SIP_ACK       10000
#define SIP_BYE       10001
#define SIP_CANCEL    10002
#define SIP_INVITE    10003
#define SIP_INFO      10004
#define SIP_MESSAGE   10005
#define SIP_NOTIFY    10006
#define SIP_OPTIONS   10007
#define SIP_PRACK     10008
#define SIP_REGISTER  10009
#define SIP_REFER     10010
#define SIP_SUBSCRIBE 10011
#define SIP_UPDATE    10012
#define SIP_METHODS   13
#define SIP_STATUS_MIN 100
#define SIP_STATUS_MAX 699

/* message counters: a first-seen and a repeat table, indexed by
 * prx_msgstat_index */
#define PRX_MSGSTAT_SLOTS   614
#define PRX_MSGSTAT_METHOD  600             /* + method code - SIP_ACK */
#define PRX_MSGSTAT_OTHER   613

/* prx_sigsvr.flags */
#define PRX_SVR_FF          0x01            /* seize mode "FF"; clear: "RR" */
#define PRX_SVR_H323        0x02
/* prx_cli.direction; bit 0: may receive calls from the server */
#define PRX_DIR_RX          0x01
#define PRX_DIR_TX          0x10
#define PRX_DIR_TXRX        0x11
/* prx_sigcap.flags */
#define PRX_CAP_BLOCKED     0x01
/* prx_sipses.flags */
#define PRX_SES_CID         0x01
#define PRX_SES_FTAG        0x02
#define PRX_SES_TTAG        0x04
#define PRX_SES_REGISTER    0x08            /* a registration: counts on no client */
/* request lists of a slot */
#define PRX_REQ_RCVD        1               /* any other direction: the sent list */
#define PRX_REQ_SENT        0x10
/* prx_tcpses.flags */
#define PRX_TCP_REMOTE      0x01            /* opened by the remote side */
#define PRX_TCP_ANSWERED    0x04
#define PRX_TCP_RELEASED    0x08            /* its call counts were given back */
#define PRX_TCPST_BLOCK     13              /* the state of a remote SYN the client has not answered */

/* if_learn.kind: the record a resolved MAC goes to */
#define PRX_LEARN_SERVER    1               /* (protocol, ip, port) */
#define PRX_LEARN_CLIENT    2               /* that server's client (cli_ip, cli_port) */
#define PRX_LEARN_MEDHW     3               /* a cache entry for ip, made when there is none */
#define PRX_LEARN_MEDCLI    4               /* the media client owning (ip, port) */
#define PRX_LEARN_TCPSES    5               /* the TCP session (ip, port, cli_ip, cli_port); protocol 1: its
                                               remote side, 2: its client side */

#define PRX_MEDHW_LEARNED   240200          /* ticks a learned cache entry lives (with a second MAC) */
#define PRX_MEDHW_DEFAULT   1200            /* seconds of a registered entry without "cache-to: " */
#define PRX_SES_IDLE        (9 * PRX_HZ)    /* a session whose first message armed no timer */

/* ---- SIP text ---- */

/* A payload: text of len bytes, not terminated. */
struct prx_payload {
    const char *text;
    u16 len;
};

/* A SIP text value: the layout of the scan buffers and of a session's
 * three values.  len 0 = absent; text is terminated after len.  The scan
 * buffers are PRX_SCANBUF_SIZE bytes, of which the scanner uses this
 * record: a value it keeps fits a session. */
struct prx_sipval {
    u32 rsv[2];
    u32 hash;                   /* ELFHash of the text (the Call-ID's only) */
    u32 len;
    char text[PRX_SIPVAL_ROOM];
};

/* _cseq: number, and the method's code (0 = none) */
struct prx_cseq {
    u32 number;
    u32 method;
};

/* ---- records ---- */

/* message counters of a client (what it sent) or a server (what it sent) */
struct prx_msgstat {
    u32 first[PRX_MSGSTAT_SLOTS];
    u32 repeat[PRX_MSGSTAT_SLOTS];
};

/* a port set of a capacity record: the single port, or one of the first
 * nrange ranges (ends included) */
struct prx_portset {
    u16 port;
    u16 rsv;
    s32 nrange;                 /* 0 to 2 */
    u16 start[2];
    u16 end[2];
};

/* the capacity of one client IPv4 address, shared by its SIP and H.323
 * clients: the load figure the choice of a client weighs */
struct prx_sigcap {
    struct list_head link;      /* in _proxy_sigcap */
    u32 flags;                  /* PRX_CAP_BLOCKED; clear: "RUN" */
    u32 ip;
    u16 max;                    /* channels of the address */
    u16 active;                 /* sessions counted on it */
    u16 peak;
    u32 served;                 /* call sessions begun on it */
    struct prx_portset udp;
    struct prx_portset tcp;
};

/* What SIP and H.323 clients share: the head of both records, so the
 * client lists are ordered, polled and counted alike. */
struct prx_cli {
    struct list_head link;      /* in its server's client list */
    u32 direction;              /* PRX_DIR_* */
    s32 order;                  /* sort key; -1 = none */
    struct prx_sigcap *cap;     /* of the client's IPv4 address */
    u16 busy;                   /* sessions counting on this client */
    u16 peak;
    u32 served;                 /* call sessions begun with it */
    u32 answered;
    struct if_addr addr;        /* IPv4, port (H.323: the call port), MAC */
};

struct prx_sipcli {
    struct prx_cli c;
    struct prx_msgstat stat;    /* what the client sent */
};

struct prx_range {
    u16 start, end;
};

struct prx_tcpcli {
    struct prx_cli c;
    struct prx_range q931;      /* TCP */
    struct prx_range h245;      /* TCP */
    struct prx_range ras;       /* UDP */
};

struct prx_sestmr;
struct prx_tcpses;

struct prx_sigsvr {
    struct list_head link;      /* in _proxy_sighd.servers, in order of adding */
    u32 flags;                  /* PRX_SVR_* */
    u8  protocol;
    struct if_addr addr;        /* IPv4, port, MAC (length 0 until known) */
    u32 ncli;
    struct list_head clients;   /* prx_sipcli, or prx_tcpcli of an H.323 server; sorted */
    u32 nses;
    struct list_head buckets[PRX_BUCKETS];  /* prx_sipses by Call-ID hash */
    struct list_head timers;    /* prx_sestmr, in order of their last start */
    struct prx_msgstat stat;    /* what the server sent */
};

/* one client's part in a SIP session */
struct prx_slot {
    struct prx_sipcli *cli;     /* NULL: none */
    struct list_head sent;      /* prx_sipreq */
    struct list_head rcvd;
};

struct prx_sipses {
    struct list_head link;      /* in its server's bucket */
    struct rtc_time start;
    u32 number;                 /* from _sip_ses_id */
    u32 flags;                  /* PRX_SES_* */
    struct prx_sipval cid;
    struct prx_sipval ftag;
    struct prx_sipval ttag;
    struct prx_slot master;     /* the client that began it, or was chosen for it */
    struct prx_slot slave;      /* a second client of this proxy in the dialog */
    struct prx_sestmr *timer;   /* NULL: none */
};

struct prx_sipreq {
    struct list_head link;
    u32 line;                   /* method or status code */
    s32 repeat;                 /* 1 when made */
    u32 cseq;
    u32 method;                 /* the CSeq's */
};

struct prx_sestmr {
    struct list_head link;      /* in the server's timer list */
    u32 duration;               /* ticks; 0 = never expires */
    u32 start;                  /* tick */
    u32 cause;
    void *session;              /* prx_sipses of a SIP server, prx_tcpses of an H.323 one */
};

/* one side of a TCP session, as its segments showed it */
struct prx_tcpside {
    struct if_addr *addr;       /* the session's address block of this side */
    u32 flags;                  /* TCP flag bits seen, and the state bits 26-31 */
    u32 syn_end, syn_ack;
    u32 fin_end, fin_ack;
    u32 last_seq, last_ack;
    u32 state;
};

struct prx_tcpses {
    struct list_head link;      /* in bucket `bucket` of _proxy_tcpunknown */
    struct rtc_time start;
    u32 number;                 /* from _tcp_ses_id */
    u32 flags;                  /* PRX_TCP_* */
    u32 bucket;
    struct prx_sigsvr *server;
    struct prx_tcpcli *client;
    struct if_addr local;       /* the client side */
    struct if_addr remote;      /* MAC length 0 until a forward resolves it */
    struct prx_tcpside first;   /* the side the connection was opened toward */
    struct prx_tcpside second;  /* the side that opened it */
    struct prx_sestmr *timer;
};

struct prx_sigfwd {
    struct list_head link;      /* in _proxy_sigfwd, in order of adding */
    u8  protocol;               /* 6 or 17 */
    u32 ip;                     /* source address to match */
    u16 start, end;             /* source ports, ends included */
    u8  mac[6];                 /* where matching packets go */
};

/* per-port counters of a media client */
struct prx_medcnt {
    u32 rx;                     /* sent to the client on the port */
    u32 tx;                     /* from the client on the port */
};

struct prx_medcli {
    struct list_head link;      /* in _proxy_medhd.clients, in order of adding */
    struct if_addr addr;        /* MAC length 0 until learned */
    u16 start, end;             /* UDP ports it owns, ends included */
    struct prx_medcnt *cnt;     /* end - start + 1 slots */
};

/* an entry of the registration allow list */
struct prx_regacl {
    u32 kinds;                  /* PROXY_REG_* */
    u32 network;
    u32 mask;
};

struct prx_medhw {
    struct list_head link;      /* in _proxy_medhd.hwaddrs; an update moves to the end */
    u32 start;                  /* tick stored */
    u32 timeout;                /* ticks; 0 = never */
    struct if_addr addr;        /* IPv4 and a 6-byte MAC */
};

/* the signalling proxy's head */
struct prx_sighd {
    u32 magic;                  /* PRX_MAGIC_SIGP while on; its complement after */
    u32 nsvr;
    struct list_head servers;
    struct if_addr own;         /* the proxy's IPv4 and MAC (no port) */
};

/* the media proxy's head */
struct prx_medhd {
    u32 magic;                  /* PRX_MAGIC_MEDP while on */
    struct if_addr addr;        /* the media proxy address */
    u32 ncli;
    struct list_head clients;   /* prx_medcli */
    struct if_addr second;      /* IPv4 and MAC */
    struct list_head hwaddrs;   /* prx_medhw */
};

extern "C" {

extern struct prx_sighd _proxy_sighd;
extern struct prx_medhd _proxy_medhd;
extern struct list_head _proxy_sigcap;      /* prx_sigcap */
extern struct list_head _proxy_sigfwd;      /* prx_sigfwd */
extern struct list_head *_proxy_tcpunknown; /* PRX_BUCKETS heads of prx_tcpses, or NULL */
extern u32 _sip_ses_id;                     /* numbers SIP sessions; 0 at open */
extern u32 _tcp_ses_id;                     /* numbers TCP sessions; 0 at load, never reset */

/* ---- the frame (proxy_frame.cpp) ---- */
/* The SIP path's scan buffers (PRX_SCANBUF_SIZE bytes each) and CSeq
 * record, from proxy_open to proxy_close. */
extern struct prx_sipval *_cid, *_ftag, *_ttag;
extern struct prx_cseq *_cseq;
/* The proxies' own fragment gathering buffer, apart from the relay's. */
extern struct frg_buf _prx_frg_buf;
/* The expiry pass of each part, once a second, interrupts masked. */
void prx_close_hwaddr(void);
void prx_close_sipses(struct prx_sigsvr *svr);
void prx_close_tcpses(struct prx_sigsvr *svr);

/* A packet path's entry: fn with local interrupts masked from start to end. */
static inline int prx_masked(int (*fn)(struct sk_buff *, struct nf_ifh *), struct sk_buff *skb, struct nf_ifh *ifh) {
    unsigned long flags;
    local_irq_save(flags);
    int r = fn(skb, ifh);
    local_irq_restore(flags);
    return r;
}

/* ---- the SIP path (proxy_sip.cpp) ---- */
int proxy_sipcli_reg(struct sk_buff *skb, struct nf_ifh *ifh, u32 line, struct prx_sigsvr *svr,
                     const struct prx_payload *payload);
struct prx_sipses *prx_search_session(struct prx_sigsvr *svr, const struct prx_sipval *cid,
                                      const struct prx_sipval *ftag, const struct prx_sipval *ttag);
/* direction 1 toward the server, 2 toward the client: as if_forward_ip_packet */
int prx_fwd_sigudp(struct sk_buff *skb, struct prx_sigsvr *svr, struct prx_sipcli *cli, int direction);
void prx_sipreq_set(struct prx_sigsvr *svr, struct prx_sipses *ses, struct prx_slot *slot, u32 direction, u32 line,
                    const struct prx_cseq *cseq);

/* What both registrations read: a decimal number at p (before end),
 * saturating at 0xFFFFFFFF, 0 when none starts there; where the text
 * behind a keyword of the payload begins, or NULL; the received frame's
 * source MAC (length 0 without one). */
u32 prx_read_num(const char *p, const char *end);
const char *prx_after(const struct prx_payload *pl, const char *key);
void prx_frame_mac(const struct sk_buff *skb, struct if_addr *addr);
/* "ACT_Direction: " (PRX_DIR_*, txrx without one), "ACT_Order: " (-1
 * without one) and a direction's word. */
u32 prx_reg_direction(const struct prx_payload *pl);
s32 prx_reg_order(const struct prx_payload *pl);
const char *prx_dir_word(u32 dir);

/* ---- the media proxy (proxy_media.cpp) ---- */
int proxy_medcli_reg(struct sk_buff *skb, struct nf_ifh *ifh, const struct prx_payload *payload);
int prx_open_hwaddr(struct sk_buff *skb, struct nf_ifh *ifh, const struct prx_payload *payload);

/* ---- H.323 (proxy_h323.cpp, proxy_tcp.cpp) ---- */
/* direction 1 to the server, 2 from it: -200 no client, 1 pass, 0 a copy
 * was sent (the caller releases the datagram) */
int proxy_sigin_ras(struct sk_buff *skb, struct nf_ifh *ifh, struct prx_sigsvr *svr, int direction);
int proxy_tcpcli_reg(struct sk_buff *skb, struct nf_ifh *ifh, const struct prx_payload *payload);
/* The state (0-13) a segment gives its session; the rewritten copy
 * (direction 1 from the client side, 2 from the remote side). */
u32 prx_tcp_flag(struct sk_buff *skb, struct nf_ifh *ifh, struct prx_tcpses *ses);
int prx_fwd_sigtcp(struct sk_buff *skb, struct prx_tcpses *ses, int direction);
/* Whether the session's client-side port is a call port of its client. */
int prx_tcpses_call(const struct prx_tcpses *ses);
/* prx_tcpses_other, traced when there is one. */
struct prx_tcpcli *prx_tcpses_cli2cli(const struct prx_tcpses *ses);
/* A call session's counts given back, once, with their traces. */
void prx_tcpses_endcall(struct prx_tcpses *ses);
/* The session's two " s ->:   local/remote ip=" lines. */
void prx_tcpses_trace_ends(const struct prx_tcpses *ses);

/* An in-band registration that prx_regacl_check refused: its trace line,
 * and -1. */
int prx_regacl_refuse(u32 ip, u16 port);

/* ---- the trace and the reports (proxy_report.cpp) ---- */
extern u32 _trace_bit;
int trc_log(u32 mask);
/* The characters kept (a line holds at most 4094), 0 when none. */
int trc_printf(u32 mask, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Whether trace text is pending (command 57). */
int trc_count(void);
int info_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sip_stat_print(const struct prx_msgstat *st);
/* /proc/driver/proxy_info and proxy_trace; 0, or -ENOMEM with neither made */
int proc_create_file(void);
void proc_remove_file(void);
/* Frees both text buffers, pending text and all (the proxies' close). */
void prx_text_release(void);

/* ---- the registration allow list (proxy_regacl.cpp) ---- */
/* Empty: the own networks admit every kind. */
void prx_regacl_clear(void);
/* Command 61, masked; 0 or its code. */
int prx_regacl_cmd(const struct ioc_proxy_regacl *r);
/* Whether a registration of the kind (PROXY_REG_*) from ip, received on
 * dev, is taken.  An hwaddr registration needs its source and the
 * "ipv4: " address it names both admitted. */
int prx_regacl_check(u32 kind, const struct net_device *dev, u32 ip);
/* The n-th entry, or NULL. */
const struct prx_regacl *prx_regacl_index(int n);

/* The served/busy line of a client whose call count changed. */
static inline void prx_trace_usage(const struct prx_cli *cli) {
    trc_printf(1, "   ->: %08lx, services=%lu, busy=%d\n\r", (unsigned long)cli->addr.ip, (unsigned long)cli->served,
               cli->busy);
}

/* ---- text (proxy_scan.cpp) ---- */
u32 _sip_scan_code(const struct prx_payload *payload, struct prx_sipval *cid, struct prx_sipval *ftag,
                   struct prx_sipval *ttag, struct prx_cseq *cseq);
u32 _sip_req_string(const char *text, unsigned len);
const char *_sip_string_req(u32 code);
const char *_memstr(const char *text, unsigned len, const char *pattern);
const char *_memstr2(const char *text, unsigned len, const char *pattern);
int _linestrcmp(const char *text, unsigned len, const char *pattern);
/* The number is read as u32 and saturates at 0xFFFFFFFF. */
u32 _lineatoul(const char *text, unsigned len, int field);
unsigned _memcpy(char *dst, const char *src, unsigned len);
u32 ELFHash(const char *text, unsigned len);
/* Copies at most room - 1 characters of text (len bytes), ending before a
 * carriage return or line feed, and terminates them: the bounded copy the
 * address readers below take.  The number copied. */
unsigned prx_linecpy(char *dst, unsigned room, const char *text, unsigned len);
u32 prx_timer_val(u32 method);
u32 prx_cause_val(u32 method);
const char *prx_cause_string(u32 cause);
const char *prx_tcpcause_string(u32 state);
u32 prx_tcptmr_duration(u32 state);
u32 prx_loadval(u32 active, u32 max, int digits);
/* Terminated text. */
int prx_inet_addr(const char *text, u32 *out);
int prx_inethw_addr(const char *text, u8 *out);
void prx_getrtc(struct rtc_time *out);
/* The counter slot of a line code. */
unsigned prx_msgstat_index(u32 line);

/* ---- tables (proxy_tables.cpp) ---- */
/* Empties every list and zeroes both heads and _sip_ses_id (frees nothing). */
void prx_tables_init(void);

struct prx_sigsvr *prx_sigsvr_add(struct prx_sigsvr *svr);
struct prx_sigsvr *prx_sigsvr_del(struct prx_sigsvr *svr);
struct prx_sigsvr *prx_sigsvr_index(int n);
/* protocol equal; ip 0 or port 0 match any */
struct prx_sigsvr *prx_sigsvr_target(u8 protocol, u32 ip, u16 port);
/* Freeing a server frees its clients, timers and SIP sessions; the TCP
 * sessions naming it must be retired first. */
struct prx_sigsvr *prx_sigsvr_release(int n);
/* An unlinked server: its clients, timers and SIP sessions, then itself. */
void prx_sigsvr_free(struct prx_sigsvr *svr);

/* A zeroed record of ip with its maximum, not listed; NULL without memory. */
struct prx_sigcap *prx_sigcap_alloc(u32 ip, u16 max);
struct prx_sigcap *prx_sigcap_add(struct prx_sigcap *cap);
struct prx_sigcap *prx_sigcap_del(struct prx_sigcap *cap);
struct prx_sigcap *prx_sigcap_index(int n);
struct prx_sigcap *prx_sigcap_target(u32 ip);
struct prx_sigcap *prx_sigcap_release(int n);

struct prx_sipcli *prx_sipcli_add(struct prx_sigsvr *svr, struct prx_sipcli *cli);
struct prx_sipcli *prx_sipcli_del(struct prx_sigsvr *svr, struct prx_sipcli *cli);
struct prx_sipcli *prx_sipcli_target(struct prx_sigsvr *svr, u32 ip, u16 port);
/* Any client of the server (SIP or H.323); capacity records stay. */
struct prx_sipcli *prx_sipcli_release(struct prx_sigsvr *svr, int n);
void prx_sipcli_sort(struct prx_sigsvr *svr);
/* The client for a request from the server; NULL when it has none. */
struct prx_sipcli *prx_sipcli_poll(struct prx_sigsvr *svr);

struct prx_sipreq *prx_sipreq_alloc(u32 line, const struct prx_cseq *cseq);
struct prx_sipreq *prx_sipreq_add(struct prx_slot *slot, u32 direction, struct prx_sipreq *req);
/* cseq NULL: any CSeq */
struct prx_sipreq *prx_sipreq_get(struct prx_slot *slot, u32 direction, u32 line, const struct prx_cseq *cseq);
struct prx_sipreq *prx_sipreq_getmethod(struct prx_slot *slot, u32 direction, u32 line, u32 method);
int prx_sipreq_count(struct prx_slot *slot, u32 direction, u32 line);

struct prx_sipses *prx_sipses_alloc(const struct prx_sipval *cid, const struct prx_sipval *ftag,
                                    const struct prx_sipval *ttag);
void prx_sipses_free(struct prx_sipses *ses);
struct prx_sipses *prx_sipses_add(struct prx_sigsvr *svr, struct prx_sipses *ses);
struct prx_sipses *prx_sipses_del(struct prx_sigsvr *svr, struct prx_sipses *ses);
struct prx_sipses *prx_sipses_search(struct prx_sigsvr *svr, struct prx_sipses *ses);
struct prx_sipses *prx_sipses_index(struct prx_sigsvr *svr, int n);
/* tag A against the From tag, tag B against the To tag; either may be NULL */
struct prx_sipses *prx_sipses_cid(struct prx_sigsvr *svr, const struct prx_sipval *cid,
                                  const struct prx_sipval *taga, const struct prx_sipval *tagb);
void prx_sipses_update(struct prx_sipses *ses, const struct prx_sipval *tag);
/* Frees every timer of the server's list and every SIP session; counts
 * on no client. */
void prx_sipses_release(struct prx_sigsvr *svr);
/* Closes one session: out of its bucket, its timer out of the server's
 * list and freed, its busy and active counts on master and slave given
 * back (unless a registration), its requests and itself freed. */
void prx_sipses_close(struct prx_sigsvr *svr, struct prx_sipses *ses);

/* session: a prx_sipses or a prx_tcpses */
struct prx_sestmr *prx_sestmr_alloc(void *session);
struct prx_sestmr *prx_sestmr_add(struct prx_sigsvr *svr, struct prx_sestmr *tmr);
struct prx_sestmr *prx_sestmr_del(struct prx_sigsvr *svr, struct prx_sestmr *tmr);
struct prx_sestmr *prx_sestmr_index(struct prx_sigsvr *svr, int n);
struct prx_sestmr *prx_sestmr_release(struct prx_sigsvr *svr, int n);

/* A call begins on a client: its busy, peak and served, and those of its
 * capacity record. */
void prx_cli_count(struct prx_cli *cli);
/* A call ends: busy and the capacity's active down by one, never below 0. */
void prx_cli_uncount(struct prx_cli *cli);

/* ---- media proxy ---- */
/* A zeroed client owning start..end with zeroed counters; NULL when
 * memory is short or end < start. */
struct prx_medcli *prx_medcli_alloc(u16 start, u16 end, gfp_t gfp);
void prx_medcli_free(struct prx_medcli *cli);
/* The counter slot of a port of the client's range, or NULL. */
struct prx_medcnt *prx_medcli_slot(struct prx_medcli *cli, u16 port);
struct prx_medcli *prx_medcli_add(struct prx_medcli *cli);
struct prx_medcli *prx_medcli_del(struct prx_medcli *cli);
/* ip 0 = any address; the first client whose range holds the port */
struct prx_medcli *prx_medcli_target(u32 ip, u16 port);
struct prx_medcli *prx_medcli_index(int n);
void prx_medcli_release(void);
struct prx_medhw *prx_medhw_add(struct prx_medhw *hw);
struct prx_medhw *prx_medhw_del(struct prx_medhw *hw);
struct prx_medhw *prx_medhw_target(u32 ip);
void prx_medhw_release(void);

/* ---- H.323 clients and TCP sessions ---- */
struct prx_tcpcli *prx_tcpcli_add(struct prx_sigsvr *svr, struct prx_tcpcli *cli);
struct prx_tcpcli *prx_tcpcli_del(struct prx_sigsvr *svr, struct prx_tcpcli *cli);
struct prx_tcpcli *prx_tcpcli_index(struct prx_sigsvr *svr, int n);
/* ip 0 = any; protocol 6: a TCP port of the client, 17: its RAS range;
 * port 0 matches any client */
struct prx_tcpcli *prx_tcpcli_target(struct prx_sigsvr *svr, u8 protocol, u32 ip, u16 port);
void prx_tcpcli_sort(struct prx_sigsvr *svr);
struct prx_tcpcli *prx_tcpcli_poll(struct prx_sigsvr *svr);
/* the port is the client's call port or in its Q.931 range */
int prx_tcpcli_callport(const struct prx_tcpcli *cli, u16 port);

/* The bucket of (remote address, remote port, client-side port). */
u32 prx_tcpses_hash(u32 rip, u16 rport, u16 lport);
struct prx_tcpses *prx_tcpses_alloc(u32 rip, u16 rport, u32 lip, u16 lport);
struct prx_tcpses *prx_tcpses_add(struct prx_tcpses *ses);
struct prx_tcpses *prx_tcpses_del(struct prx_tcpses *ses);
/* lip 0 = any client-side address */
struct prx_tcpses *prx_tcpses_target(u32 rip, u16 rport, u32 lip, u16 lport);
struct prx_tcpses *prx_tcpses_index(int n);
/* The other client of a call between two clients of this proxy: of the
 * first H.323 server that has one with the remote address owning the
 * remote port; NULL when there is none. */
struct prx_tcpcli *prx_tcpses_other(const struct prx_tcpses *ses);
/* A call session gives back its client's and the other client's counts,
 * once (PRX_TCP_RELEASED). */
void prx_tcpses_uncount(struct prx_tcpses *ses);
/* Retires one session: out of the table, its timer out of its server's
 * list and freed, its counts given back, itself freed. */
void prx_tcpses_retire(struct prx_tcpses *ses);

struct prx_sigfwd *prx_sigfwd_add(struct prx_sigfwd *row);
struct prx_sigfwd *prx_sigfwd_del(struct prx_sigfwd *row);
struct prx_sigfwd *prx_sigfwd_index(int n);
struct prx_sigfwd *prx_sigfwd_release(int n);
struct prx_sigfwd *prx_sigfwd_target(u8 protocol, u32 ip, u16 port);

/* protocol 6: the TCP set, any other: the UDP set */
int cap_sig_capport(const struct prx_sigcap *cap, u8 protocol, u16 port);
int cap_sig_port(u8 protocol, u16 port);

}  /* extern "C" */

#endif
