#ifndef NETRELAY_RFC2833_H
#define NETRELAY_RFC2833_H
/*
 * netrelay: RFC 2833 telephone events of the relay heads.  The event
 * record serves three lists: ongoing_tones (far-end events being
 * tracked, by fd and RTP timestamp), received_tones (completed ones the
 * program has not taken yet) and each head's send queue.  All of it is
 * guarded by the relay lock; the hooks run where its holder excludes them.
 */
#include <linux/types.h>
#include <linux/list.h>

#include "include/netrelayc.h"
#include "netrelay/if_relay.h"

#define RFC2833_HELD 256        /* events each global list holds at most */

/* event states */
#define RFC2833_ST_NEW        0
#define RFC2833_ST_STARTED    1
#define RFC2833_ST_CONTINUING 2
#define RFC2833_ST_ENDED      3
#define RFC2833_ST_AFTER      4

/* event flags */
#define RFC2833_EVF_START     0x02   /* start seen (receive) or sent */
#define RFC2833_EVF_CONT      0x04
#define RFC2833_EVF_END       0x08
#define RFC2833_EVF_PAST      0x10
#define RFC2833_EVF_DONE      0x20   /* completed */
#define RFC2833_EVF_REPORTED  0x40   /* start reported to the program */
#define RFC2833_EVF_FORCE_END 0x80

struct rfc2833_event {
    struct list_head list;
    int fd;
    u32 kind;                   /* 0 event, else tone */
    u32 state;
    u32 flags;
    u32 timestamp;              /* RTP */
    u16 seq;                    /* the last RTP sequence number */
    u64 window;                 /* sequence numbers seen */
    int id;                     /* signal identifier */
    u32 total;                  /* duration, timestamp units */
    u32 sent;                   /* duration sent, timestamp units */
    u8  code;
    u16 duration;
    u8  volume;                 /* 6 bits */
    u32 tone;
};

struct rfc2833_list {
    int count;
    struct list_head list;
};

extern "C" {

extern struct rfc2833_list ongoing_tones, received_tones;

/* The 64-bit window of sequence numbers, d relative to the reference. */
void rfc2833_set_window(u64 *window, int d);
int  rfc2833_get_window(u64 window, int d);   /* 1 seen */
void rfc2833_reset_window(u64 *window);

/* One 4-byte event of the far end's stream: 1 decoded (tracked, or
 * ignored as out of its sequence), 0 not tracked (no room). */
int rfc2833_decode_event(const struct rfc2833_rcv *cfg, u32 timestamp, u16 seq, int start, const u8 *event);
/* The next answer for IOCTL_GET_RFC2833; 1 when there was one. */
int rfc2833_rcv_signal(ioc_rfc2833_event *answer);
/* Queues (op start) or cancels one signal: 0, -1 no such signal queued,
 * -2 no memory, -3 the signal can never be sent.  A start takes *spare
 * (allocated before the relay lock) and writes the id assigned into rec. */
int rfc2833_send_signal(struct if_head *head, ioc_rfc2833_sig *rec, struct rfc2833_event **spare);

}  /* extern "C" */

#endif
