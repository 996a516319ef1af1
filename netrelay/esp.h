#ifndef NETRELAY_ESP_H
#define NETRELAY_ESP_H
/*
 * netrelay: ESP carried in UDP (RFC 3948 framing, RFC 4303 padding, CBC
 * ciphers of RFC 2405, 2451 and 3602 on the crypto engine, no ICV).
 *
 * Security associations live in two lists, one per direction, each bound
 * to one UDP address.  On transmit a datagram that matches an association
 * is enciphered whole, UDP header included, into the payload of a UDP
 * datagram between the same ports; on receive one that matches is
 * deciphered back in place.  With NAT the transmit side sends to the port
 * the peer's protected packets come from.
 *
 * Commands change the lists with local interrupts masked; the packet path
 * reads them as it runs (one processor).
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>

#include "netrelay/crypto.h"
#include "netrelay/replay.h"

/* The two lists, as a direction argument names them. */
#define ESP_HEAD_RX 0x01
#define ESP_HEAD_TX 0x10

/* mode bits of an association */
#define ESP_MODE_UDPENCAP 0x01
#define ESP_MODE_NAT      0x02

#define ESP_WINDOW_BITS 64
#define ESP_HDR_LEN     8      /* SPI and sequence number */

/* Results of ipsec_out_process beside the transforms' own */
#define ESP_OUT_NONE    (-200) /* no association: the packet leaves as it is */
#define ESP_OUT_HELD    (-201) /* NAT: the peer's port is not known yet */

struct seq_file;

struct esp_addr {
    u32 ip;                    /* host order */
    u16 port;
    u8  pad[2];
};

struct esp_sa {
    struct list_head list;
    u32 mode;                  /* ESP_MODE_* */
    struct esp_addr local;     /* transmit: the source (0 any); receive: the target */
    struct esp_addr target;    /* the peer's address (transmit) or ours (receive) */
    struct esp_addr remote;    /* NAT: the outer source last accepted, or learned from it */
    struct esp_addr remote2;   /* NAT, receive: ip 0, the inner source port */
    u32 seq;                   /* transmit: the next to send; receive: the last accepted */
    u32 packets;
    u32 e_win, e_rp;
    u32 unused0[3];
    u32 e_udp, e_spi, e_hcr, e_etc;
    struct rp_window window;
    u32 unused1;
    u32 spi;
    u32 cmode;                 /* crypto_mode() of the algorithm */
    u8  key[64];
    s32 key_len;
    u8  auth_key[32];
    s32 auth_key_len;
    u8  iv[32];                /* transmit: the next packet's; receive: the last packet's */
    s32 iv_len;
    u8  saved_iv[32];          /* transmit: the IV of the packet being built */
};

#ifdef __cplusplus
extern "C" {
#endif

extern struct list_head esp_head_rx, esp_head_tx;

/* ---- lists (direction ESP_HEAD_RX or ESP_HEAD_TX) ---- */
/* Appends sa unless it is there already: the record, or 0. */
struct esp_sa *esp_head_add(int direction, struct esp_sa *sa);
/* Unlinks sa if it is there (its links poisoned): the record, or 0. */
struct esp_sa *esp_head_del(int direction, struct esp_sa *sa);
/* The first with that target; spi 0 matches any, and a local ip or port
 * of 0, given or kept, matches any. */
struct esp_sa *esp_head_target(int direction, u32 ip, u16 port, u32 spi, u32 local_ip, u16 local_port);
struct esp_sa *esp_head_index(int direction, int n);
struct esp_sa *esp_head_spi(int direction, u32 spi);
/* Deletes and frees (wiped) every association of the direction. */
void esp_head_release(int direction);

/* ---- commands 101, 103, 105 ---- */
int esp_ioctl(unsigned int cmd, unsigned long arg);

/* ---- packets ---- */
/* Receive (data at the IP header): 0 deciphered in place, 1 or 100 not
 * ESP for the module, negative refused. */
int ipsec_in_process(int protocol, struct sk_buff *skb);
int udpencap_in_process(struct sk_buff *skb);
int esp_in_process(struct sk_buff *skb);
/* Transmit (data at dev's link header): 0 enciphered, ESP_OUT_NONE no
 * association, otherwise not enciphered. */
int ipsec_out_process(struct net_device *dev, struct sk_buff *skb);
/* On the IPv4 packet without link header; sa NULL: looked up. */
int udpencap_out_process(struct sk_buff *skb, struct esp_sa *sa);
int esp_out_process(struct sk_buff *skb, struct esp_sa *sa);
/* The padding bytes 1, 2, ..., n (modulo 256). */
void esp_pad_rfc2419(u8 *buf, int n);

/* The text of /proc/driver/relay_crypt. */
int crypto_show(struct seq_file *m);

#ifdef __cplusplus
}
#endif
#endif
