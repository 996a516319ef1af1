#ifndef SERVICES_NETRAW_H
#define SERVICES_NETRAW_H
/* Raw network utilities: UDP as a hand-built Ethernet frame to a known
 * MAC, raw ARP, the ICMP echo, and the byte and checksum routines. */
#include <netinet/in.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#define XXX_ETH_HLEN  14
#define XXX_IP_HLEN   20
#define XXX_UDP_HLEN  8
#define XXX_FRAME_MAX 1514
/* the largest payload a frame of XXX_FRAME_MAX holds */
#define XXX_UDP_PAYLOAD_MAX (XXX_FRAME_MAX - XXX_ETH_HLEN - XXX_IP_HLEN - XXX_UDP_HLEN)
#define XXX_IFACE_COUNT 3
#define XARP_IFACE_COUNT 2
#define XARP_FRAME_SIZE 60
#define XICMP_FRAME_SIZE 74
#define XICMP_BUF_SIZE 1540
#define XICMP_IDENT 0xF55A

/* gethwaddress mode bits */
#define XARP_MODE_SEND    1
#define XARP_MODE_WAIT    2
#define XARP_MODE_NOPROXY 4

#ifdef __cplusplus
extern "C" {
#endif

/* A frame under construction; it grows towards the buffer's start. */
typedef struct xxx_packet {
    int32_t total;     /* bytes built so far */
    int32_t eth_hlen;  /* 14 */
    int32_t ip_hlen;   /* 20 */
    int32_t tp_hlen;   /* 8 for UDP and ICMP */
    uint8_t *ptr;      /* first byte built so far */
} xxx_packet;

typedef struct xxx_opts {
    struct xxx_opts *next;
    int fd;
    uint8_t tos;
    uint8_t ttl;
} xxx_opts;

typedef struct xxx_sender {
    int32_t ifindex;
    uint32_t ip;       /* network byte order, as read at creation */
    uint16_t ipid;     /* IP identification, from 1 */
    uint8_t mac[6];
    xxx_opts *opts;
} xxx_sender;

typedef struct xxx_xsend_table {
    pthread_mutex_t mutex;  /* recursive */
    int sock;               /* the one packet socket all frames go out on */
    xxx_sender *sender[XXX_IFACE_COUNT];  /* eth0, wan0, eth1 */
} xxx_xsend_table;

typedef struct xarp_device {
    int sock;          /* non-blocking packet socket bound to the interface */
    int32_t ifindex;
    uint32_t ip;       /* network byte order */
    uint8_t mac[6];
} xarp_device;

typedef struct xarp_table {
    pthread_mutex_t mutex;  /* recursive */
    uint8_t frame[4096];
    xarp_device *dev[XARP_IFACE_COUNT];  /* eth0, wan0 */
} xarp_table;

extern xxx_xsend_table *g_tblXSend;
extern xarp_table *g_tblArpSend;
extern pthread_mutex_t *g_pmtxIcmpEcho;
extern uint16_t g_seqIcmpReq;  /* guarded by g_pmtxIcmpEcho */

int sendtomac(int sock, int iface, const void *data, int len, int flags, const struct sockaddr *addr,
              socklen_t addrlen, const uint8_t *mac);
int getlocaladdress(int iface, uint8_t *mac, uint32_t *ip);
int gethwaddress(int iface, const struct sockaddr_in *addr, uint8_t *mac, int mode, int timeout_ms);
int ping(int iface, const struct sockaddr_in *addr, int timeout_ms, int noproxy);

void xxx_put16(uint8_t *buf, int pos, uint16_t v);
void xxx_put32(uint8_t *buf, int pos, uint32_t v);
uint16_t xxx_get16(const uint8_t *buf, int pos);
uint32_t xxx_get32(const uint8_t *buf, int pos);
uint16_t xxx_intSwap(uint16_t v);
uint32_t xxx_longSwap(uint32_t v);
void *xxx_memset(void *dst, int c, size_t n);
void *xxx_memcpy(void *dst, const void *src, size_t n);
char *xxx_strcpy(char *dst, const char *src);

uint16_t xxx_checkIp(const void *hdr, int words);
uint16_t xxx_tcpCheck(const uint8_t *pseudo, const xxx_packet *pkt);
uint16_t xxx_checksum(const xxx_packet *pkt, uint32_t src, uint32_t dst, uint8_t proto);
uint16_t xxx_checksumBuff(const xxx_packet *pkt);

void xxx_setupETH(xxx_sender *s, xxx_packet *pkt, const uint8_t *mac, uint16_t type);
void xxx_setupIP(xxx_sender *s, xxx_packet *pkt, uint32_t dst, uint32_t src, uint8_t ttl, uint8_t proto, uint8_t tos);
void xxx_setupUDP(xxx_sender *s, xxx_packet *pkt, const struct sockaddr_in *dst, const struct sockaddr_in *src,
                  int withsum);
void xxx_setupICMPEchoRequest(xxx_sender *s, xxx_packet *pkt, uint16_t seq);

int xxx_initXSend(void);
void xxx_enqueueOpts(xxx_opts **head, xxx_opts *rec);
void xxx_dequeueOpts(xxx_opts **head, xxx_opts *rec);
xxx_opts *xxx_searchOptsByFd(xxx_opts *first, int fd);
/* milliseconds from one monotonic time to another */
long xxx_timeDiff(const struct timespec *from, const struct timespec *to);

int xarp_initXArp(void);
xarp_device *xarp_allocDevice(const char *name);
void xarp_freeDevice(xarp_device *dev);
int xarp_sendArp(xarp_device *dev, uint32_t ip, uint8_t *buf);
int xarp_recvArp(xarp_device *dev, uint32_t ip, uint8_t *mac, int mode, int timeout_ms, uint8_t *buf);

int xicmp_initXIcmp(void);
xarp_device *xicmp_allocDevice(const char *name);
void xicmp_freeDevice(xarp_device *dev);
int xicmp_sendEchoRequest(xarp_device *dev, xxx_sender *s, uint32_t ip, const uint8_t *mac, uint8_t *buf);
int xicmp_recvEchoReply(xarp_device *dev, xxx_sender *s, uint32_t ip, const uint8_t *mac, uint8_t *buf,
                        int timeout_ms);

/* Frame checks of the waits, over the bytes received (len). */
int xarp_matchReply(const uint8_t *frame, int len, const xarp_device *dev, uint32_t ip, int mode, uint8_t *mac);
int xicmp_matchReply(const uint8_t *frame, int len, const xarp_device *dev, uint32_t ip, const uint8_t *mac,
                     uint16_t seq);

#ifdef __cplusplus
}
#endif
#endif
