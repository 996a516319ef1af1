#ifndef INCLUDE_NETRELAYC_H
#define INCLUDE_NETRELAYC_H
/* Commands and records of the media path module's control device
 * /dev/netrelayc, shared by the module and trunkgw.  The command number
 * is the ioctl request itself; the argument is the address of the record.
 * Records are little-endian, fixed-width and byte-exact: padding is
 * spelled out and every size and offset pinned below.  Addresses are u32
 * numbers in host order (the dotted address read as a big-endian number),
 * ports u16 in host order.  A failed command answers -1 with errno set to
 * the magnitude of the module's code. */
#ifdef KBUILD_MODNAME
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#define NETRELAY_MAJOR 238

/* ---- command numbers ---- */
#define IOCTL_INIT_RELAY          0x00
#define IOCTL_ADD_RELAY           0x01
#define IOCTL_DEL_RELAY           0x02
#define IOCTL_ADD_RELAY_MC        0x03
#define IOCTL_DEL_RELAY_MC        0x04
#define IOCTL_ADD_NODE            0x05
#define IOCTL_DEL_NODE            0x06
#define IOCTL_GET_RELAY           0x07
#define IOCTL_SET_RELAY           0x08
#define IOCTL_GET_NAT_COUNT       0x09
#define IOCTL_GET_NAT_INFO        0x0a
#define IOCTL_TEST_RELAY          0x0b
#define IOCTL_CLEAR_NODES         0x0c
#define IOCTL_PROF_ON             0x0d
#define IOCTL_PROF_OFF            0x0e
#define IOCTL_GET_VERSION_LEN     0x0f
#define IOCTL_GET_VERSION         0x10
#define IOCTL_GET_TRACE           0x11
#define IOCTL_SET_RFC2833         0x12
#define IOCTL_GET_RFC2833         0x13
#define IOCTL_SEND_RFC2833        0x14
#define IOCTL_SET_SSRC            0x15
#define IOCTL_GET_SSRC            0x16
#define IOCTL_GET_STAT_PORT       0x17
#define IOCTL_GET_STAT            0x18
#define IOCTL_GET_CAPABILITY      0x19
#define IOCTL_SET_SSRC_TABLE      0x1a
#define IOCTL_GET_RTP_TRACE       0x21
#define IOCTL_SET_REMOTE_FILTER   0x22
#define IOCTL_SET_IPWATCH         0x23
#define IOCTL_GET_IPWATCH         0x24
#define IOCTL_ADD_IPDUMP          0x28
#define IOCTL_DEL_IPDUMP          0x29
#define IOCTL_ADD_IPDUMP_RANGE    0x2a
#define IOCTL_SET_IPBLOCK_ORDER   0x2d
#define IOCTL_ADD_IPBLOCK         0x2e
#define IOCTL_DEL_IPBLOCK         0x2f
#define IOCTL_GET_IPBLOCK         0x30
#define IOCTL_SET_PROXY_SIGNAL    50
#define IOCTL_SET_PROXY_SIGSVR    51
#define IOCTL_SET_PROXY_SIPCLI    52
#define IOCTL_SET_PROXY_MEDIA     55
#define IOCTL_SET_PROXY_MEDCLI    56
#define IOCTL_GET_PROXY_TRACE     57
#define IOCTL_SET_PROXY_HWADDR    58
#define IOCTL_SET_PROXY_TCPCLI    59
#define IOCTL_SET_PROXY_SIGFWD    60
#define IOCTL_SET_PROXY_REGACL    61
#define IOCTL_CRYPTO_DATA         100
#define IOCTL_ADD_SA              101
#define IOCTL_CRYPTO_NOP          102
#define IOCTL_DEL_SA              103
#define IOCTL_CRYPTO_DATA2        104
#define IOCTL_ADD_SA_REMOTE       105
#define IOCTL_GET_SRTP_VERSION    200
#define IOCTL_SET_SRTP            201
#define IOCTL_SET_SRTP_KEY        202
#define IOCTL_GET_SRTP            203
#define IOCTL_SET_SRTP_CONFIG     204
#define IOCTL_TEST_SRTP           205
#define IOCTL_SET_SRTP_SSRC       206
#define IOCTL_TEST_SRTP_SSRC      207
#define IOCTL_SRTP_NOP            210
#define IOCTL_CLEAR_SRTP          211

/* IOCTL_GET_VERSION_LEN with a null argument answers this instead. */
#define NETRELAY_VERSION_LEN_NULL 200

/* ---- relay mode, user form (the module maps it to its own) ---- */
#define RELAY_MODE_LEARN    0x01   /* learn the source address (NAT information) */
#define RELAY_MODE_SSRC     0x02   /* accept only the SSRC parameter */
#define RELAY_MODE_GEN      0x04   /* IOCTL_ADD/DEL_RELAY_MC: with a generation entry */
#define RELAY_MODE_MC_LOOP  0x08   /* multicast received on eth0 also goes to local listeners */
#define RELAY_MODE_RTCP     0x10   /* RTCP stream: SSRC at payload bytes 4-7 */
#define RELAY_MODE_PLAIN    0x20   /* carried without SRTP */
#define RELAY_MODE_LOCKIN   0x40   /* accept one SSRC after it was seen in a row */
#define RELAY_MODE_TRACE    0x80   /* RTP header trace, switched on with a node */

/* node mode, user form */
#define NODE_MODE_RTCP      0x01
#define NODE_MODE_SSRC      0x02   /* rewrite the RTP SSRC with the node's value */
#define NODE_MODE_KEEP      0x04
#define NODE_MODE_TIMESTAMP 0x08   /* RTP timestamp from the wall clock */
#define NODE_MODE_LOOP      0x40   /* unicast loop-back node */

/* node device codes */
#define NODE_DEV_ETH0       1
#define NODE_DEV_ETH1       2

/* IOCTL_SET_SSRC_TABLE operations */
#define SSRC_TABLE_ADD      0
#define SSRC_TABLE_DEL      1
#define SSRC_TABLE_CLEAR    2

/* IOCTL_SET_RFC2833 flags (a head's receive or send side) */
#define RFC2833_ON          0x01
#define RFC2833_REMOVE      0x02   /* receive: event packets leave the stream */
#define RFC2833_SSRC        0x04   /* receive: the stream's SSRC is known */
#define RFC2833_SRC_CHECK   0x08   /* receive: events from one source only */
#define RFC2833_START_SEEN  0x10   /* receive: an end is reported only after its start */
#define RFC2833_EVENTS      0x20
#define RFC2833_TONES       0x40
#define RFC2833_RED         0x80   /* redundancy (RFC 2198) */
#define RFC2833_SEND        0x100  /* selects the send side */

/* IOCTL_SEND_RFC2833 operations */
#define RFC2833_OP_START    0      /* any other value cancels the signal named by id */

/* IOCTL_GET_TRACE: the room the caller gives the text, at least */
#define IOC_TRACE_TEXT_MIN  0x3000
/* mirroring rule flags */
#define IPDUMP_RX         0x01   /* received packets */
#define IPDUMP_TX         0x02   /* sent packets */
#define IPDUMP_SRC        0x04   /* address and ports compared with the source */
#define IPDUMP_DEST       0x08   /* ... with the destination */
#define IPDUMP_BEFORE_CR  0x10   /* before decryption or encryption */
#define IPDUMP_AFTER_CR   0x20   /* after it */
#define IPDUMP_MACSEND    0x40   /* to the remote MAC only, checksums inverted */
#define IOC_IPDUMP_DEL_SIZE 20   /* IOCTL_DEL_IPDUMP reads this much of its record */

/* IP filter */
#define IPBLOCK_DENY         0
#define IPBLOCK_ALLOW        1   /* a kind other than 0 */
#define IPBLOCK_ALL          0x100   /* protocol: every accepted protocol */
#define IPBLOCK_ALLOW_FIRST  0x01    /* order bit: "allow-to-deny" */

/* address-conflict watcher: IOCTL_SET_IPWATCH takes the first two bits */
#define IPWATCH_ENABLE    0x01
#define IPWATCH_ARP       0x02   /* the ARP hook */
#define IPWATCH_PROC      0x10   /* /proc/driver/ipwatch */
#define IPWATCH_KIND_ARP  2
#define IPWATCH_HW_MAX    32

/* the MAC fields of the records hold this many bytes */
#define IOC_MAC_FIELD       7
#define IOC_PORT_RANGES_MAX 16
#define IOC_RTP_TRACE_RING  5

/* ---- proxies (50-61) ---- */
/* IOCTL_SET_PROXY_SIGSVR flags */
#define PROXY_SVR_FF        0x01   /* seize mode "FF"; clear: "RR" */
#define PROXY_SVR_H323      0x02   /* clear: a SIP server */
/* client direction; any other value is "txrx" */
#define PROXY_DIR_RX        0x01
#define PROXY_DIR_TX        0x10
/* IOCTL_SET_PROXY_REGACL: operations and the registrations an entry admits */
#define PROXY_REGACL_ADD    0
#define PROXY_REGACL_DEL    1
#define PROXY_REGACL_CLEAR  2
#define PROXY_REG_SIP       0x01
#define PROXY_REG_H323      0x02
#define PROXY_REG_MEDIA     0x04
#define PROXY_REG_HWADDR    0x08
#define PROXY_REGACL_MAX    32

/* ---- IOCTL_CRYPTO_DATA, IOCTL_CRYPTO_DATA2: one engine operation ---- */
/* operation word */
#define CRYPTO_OP_ENCRYPT   0x01
#define CRYPTO_OP_AES_INV   0x02   /* AES inverse direction (deciphering) */
#define CRYPTO_OP_CIPHER    0x10
#define CRYPTO_OP_HASH      0x20
#define CRYPTO_OP_KEYED     0x40   /* with HASH: keyed hash (HMAC) */
/* algorithm word: the engine's capability bits, plus the mode bits */
#define CRYPTO_ALG_CBC      0x2
#define CRYPTO_ALG_AES_VAR  0x4
#define CRYPTO_ALG_CTR      0x8    /* AES counter mode */
#define CRYPTO_ALG_NULL     0x100
#define CRYPTO_ALG_MD5      0x400  /* hashes: without MD5 and SHA-256, SHA-1 */
#define CRYPTO_ALG_SHA256   0x1000
#define CRYPTO_ALG_DES      0x8000
#define CRYPTO_ALG_3DES     0x10000
#define CRYPTO_ALG_AES      0x100000

#define IOC_CRYPTO_DATA_MAX     2048
#define IOC_CRYPTO_KEY_MAX      32
#define IOC_CRYPTO_IV_MAX       16
#define IOC_CRYPTO_AUTHKEY_MAX  32
#define IOC_CRYPTO_RESERVED_MAX 64
#define IOC_CRYPTO_COUNTER_MAX  16

/* ---- IOCTL_ADD_SA, IOCTL_ADD_SA_REMOTE, IOCTL_DEL_SA: ESP associations ---- */
/* flags */
#define ESP_FLAG_TX         0x01   /* the transmit list (else receive) */
#define ESP_FLAG_UDPENCAP   0x02   /* ESP carried in UDP */
#define ESP_FLAG_NAT        0x04   /* transmit to the port the peer's packets come from */
/* An algorithm word without DES, 3DES or AES deletes the association. */
#define ESP_ALG_CIPHERS     (CRYPTO_ALG_DES | CRYPTO_ALG_3DES | CRYPTO_ALG_AES)
#define IOC_ESP_KEY_MAX     32
#define IOC_ESP_AUTHKEY_MAX 32

#ifdef __cplusplus
extern "C" {
#endif

/* IOCTL_INIT_RELAY: the count, then count ranges (the module reads
 * 4 + 12 x count bytes; 1 to IOC_PORT_RANGES_MAX ranges). */
typedef struct ioc_port_range {
    uint32_t reserved;
    uint32_t ip;
    uint16_t low;
    uint16_t high;
} ioc_port_range;

typedef struct ioc_port_table {
    int32_t count;
    ioc_port_range range[IOC_PORT_RANGES_MAX];
} ioc_port_table;

/* IOCTL_ADD_RELAY */
typedef struct ioc_relay {
    int32_t  fd;
    uint32_t mode;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[2];
    uint8_t  mac_len;
    uint8_t  mac[IOC_MAC_FIELD];
    uint32_t ssrc;
} ioc_relay;

/* IOCTL_ADD_RELAY_MC */
typedef struct ioc_relay_mc {
    int32_t  fd;
    uint32_t mode;
    uint32_t ip;               /* the group */
    uint16_t port;
    uint8_t  pad0[2];
    uint8_t  mac_len;
    uint8_t  mac[IOC_MAC_FIELD];
    uint32_t gen_ip;
    uint16_t gen_port;
    uint8_t  pad1[2];
    uint8_t  gen_mac_len;
    uint8_t  gen_mac[IOC_MAC_FIELD];
} ioc_relay_mc;

/* IOCTL_DEL_RELAY_MC; the generation MAC is not read */
typedef struct ioc_relay_mc_del {
    int32_t  fd;
    uint32_t mode;
    uint32_t gen_ip;
    uint16_t gen_port;
    uint8_t  pad0[2];
    uint8_t  gen_mac_len;
    uint8_t  gen_mac[IOC_MAC_FIELD];
} ioc_relay_mc_del;

/* IOCTL_ADD_NODE */
typedef struct ioc_node {
    int32_t  fd;
    uint32_t mode;
    uint32_t ip1;              /* first address: the source side of copies */
    uint16_t port1;
    uint8_t  pad0[2];
    uint8_t  mac1_len;
    uint8_t  mac1[IOC_MAC_FIELD];
    uint32_t ip2;              /* second address: the destination, the node's key */
    uint16_t port2;
    uint8_t  pad1[2];
    uint8_t  mac2_len;
    uint8_t  mac2[IOC_MAC_FIELD];
    uint8_t  tos;
    uint8_t  ttl;
    uint8_t  pad2[2];
    uint32_t device;
    uint32_t ssrc;
} ioc_node;

/* IOCTL_DEL_NODE: the node's second address */
typedef struct ioc_node_del {
    int32_t  fd;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[10];
} ioc_node_del;

/* IOCTL_GET_RELAY, in/out; reserved comes back as given */
typedef struct ioc_relay_info {
    int32_t  fd;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[2];
    uint8_t  reserved[8];
    uint32_t mode;
} ioc_relay_info;

/* IOCTL_SET_RELAY */
typedef struct ioc_relay_mode {
    int32_t  fd;
    uint32_t mode;
} ioc_relay_mode;

/* IOCTL_GET_NAT_INFO: the count (in: most records wanted; out: records
 * written), then the records. */
typedef struct ioc_nat_info {
    int32_t  fd;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[10];
    uint32_t src_ip;
    uint16_t src_port;
    uint8_t  pad1[10];
} ioc_nat_info;

typedef struct ioc_nat_table {
    uint32_t count;
    /* ioc_nat_info records follow */
} ioc_nat_table;

/* IOCTL_TEST_RELAY, IOCTL_CLEAR_NODES */
typedef struct ioc_relay_target {
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[10];
} ioc_relay_target;

/* IOCTL_SET_SSRC */
typedef struct ioc_ssrc {
    int32_t  fd;
    uint32_t ssrc;
} ioc_ssrc;

/* IOCTL_GET_SSRC, in/out */
typedef struct ioc_ssrc_state {
    int32_t  fd;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[10];
    uint32_t src_ip;
    uint16_t src_port;
    uint8_t  pad1[10];
} ioc_ssrc_state;

/* a head's counters */
typedef struct ioc_relay_counters {
    uint32_t rx;
    uint32_t tx;
    uint32_t drop;
    uint32_t drop_ssrc;
    uint32_t mc_gen;
} ioc_relay_counters;

/* IOCTL_GET_STAT_PORT, in/out: by port */
typedef struct ioc_relay_stat_port {
    uint16_t port;
    uint8_t  pad0[2];
    ioc_relay_counters stat;
} ioc_relay_stat_port;

/* IOCTL_GET_STAT, in/out: by address */
typedef struct ioc_relay_stat {
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[2];
    ioc_relay_counters stat;
} ioc_relay_stat;

/* IOCTL_GET_CAPABILITY */
#define NETRELAY_CAP0_RELAY 0x01u
typedef struct ioc_capability {
    uint32_t word[2];
} ioc_capability;

/* IOCTL_SET_SSRC_TABLE */
typedef struct ioc_ssrc_table {
    int32_t  fd;
    uint32_t op;
    uint32_t ssrc;
} ioc_ssrc_table;

/* IOCTL_GET_RTP_TRACE: this head, then count records, newest first */
typedef struct ioc_rtp_trace {
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[2];
    int32_t  count;            /* in: records wanted; out: records returned */
    uint32_t ring;             /* out: the ring's size */
    uint32_t ticks;            /* out: the kernel's tick counter now */
} ioc_rtp_trace;

typedef struct ioc_rtp_trace_rec {
    uint32_t ticks;            /* when the packet arrived */
    uint32_t ssrc;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[10];
} ioc_rtp_trace_rec;

/* IOCTL_SET_REMOTE_FILTER */
typedef struct ioc_remote_filter {
    int32_t  fd;
    uint32_t ip;               /* 0: filter off */
    uint16_t port;             /* 0: any port */
    uint8_t  pad0[10];
} ioc_remote_filter;

/* IOCTL_GET_TRACE: this head, the text behind it (no NUL) */
typedef struct ioc_trace {
    int32_t  pid;
    uint32_t size;             /* in: room for the text; out: its length */
} ioc_trace;

/* IOCTL_SET_RFC2833 */
typedef struct ioc_rfc2833_cfg {
    int32_t  fd;
    uint32_t flags;            /* RFC2833_ bits */
    uint8_t  pt_event;
    uint8_t  pt_tone;
    uint8_t  pt_red;
    uint8_t  end_reps;         /* send */
    uint16_t interval;         /* send: timestamp units a packet, not 0 */
    uint8_t  pad0[2];
    uint32_t ssrc;             /* receive, with RFC2833_SSRC */
    uint32_t src_ip;           /* receive, with RFC2833_SRC_CHECK */
    uint16_t src_port;
    uint8_t  pad1[10];
} ioc_rfc2833_cfg;

/* IOCTL_GET_RFC2833, in/out: bytes the answer does not fill come back as given */
#define RFC2833_EV_END      0x01   /* volume byte: the answer reports the end */
typedef struct ioc_rfc2833_event {
    int32_t  fd;
    uint32_t kind;             /* 0 event, else tone */
    uint32_t held;             /* events still held */
    uint8_t  pad0[4];
    uint8_t  code;
    uint8_t  volume;           /* volume << 2, RFC2833_EV_END */
    uint16_t duration;
    uint32_t tone;
} ioc_rfc2833_event;

/* IOCTL_SEND_RFC2833: this head, then count signals (count & 0xF) */
typedef struct ioc_rfc2833_send {
    int32_t  fd;
    uint32_t count;            /* out: signals queued or cancelled */
} ioc_rfc2833_send;

typedef struct ioc_rfc2833_sig {
    uint8_t  pad0[4];
    uint32_t kind;             /* 0 event, else tone */
    int32_t  id;               /* cancel: the signal; out: assigned or cancelled */
    uint32_t op;               /* RFC2833_OP_START, or cancel */
    uint8_t  code;             /* a tone has its duration (u16, ms) here */
    uint8_t  volume;           /* volume << 2 */
    uint16_t duration;         /* ms */
    uint32_t tone;
} ioc_rfc2833_sig;

#define IOC_RFC2833_SIGS_MAX 15
/* IOCTL_ADD_IPDUMP (remote.plain), IOCTL_ADD_IPDUMP_RANGE (remote.range);
 * IOCTL_DEL_IPDUMP reads the first IOC_IPDUMP_DEL_SIZE bytes, port_low
 * as the one port. */
typedef struct ioc_ipdump_rule {
    uint8_t  protocol;         /* 6 or 17 */
    uint8_t  pad0[3];
    uint32_t flags;            /* IPDUMP_ */
    uint16_t port_low;
    uint8_t  pad1[2];
    uint16_t port_high;
    uint8_t  pad2[2];
    uint32_t addr;             /* matched address; 0 every address */
    uint32_t remote;           /* the capture host */
    union {
        struct {
            uint8_t mac[6];
            uint8_t pad[2];
        } plain;
        struct {
            uint16_t port;     /* base of the capture host's ports */
            uint8_t  mac[6];
        } range;
    } to;
} ioc_ipdump_rule;

/* IOCTL_ADD_IPBLOCK, IOCTL_DEL_IPBLOCK */
typedef struct ioc_ipblock_rule {
    uint8_t  kind;             /* IPBLOCK_DENY, else allow */
    uint8_t  pad0;
    uint16_t protocol;         /* or IPBLOCK_ALL */
    uint16_t port_low;
    uint16_t port_high;        /* 0 with port_low 0: every port */
    uint32_t src_low;
    uint32_t src_high;
    uint32_t netmask;
} ioc_ipblock_rule;

/* IOCTL_GET_IPBLOCK, in/out */
typedef struct ioc_ipblock_entry {
    uint32_t order;            /* out, for a negative index: the order bit */
    int32_t  index;            /* in: over all protocols of the table */
    uint8_t  kind;             /* in: the table */
    uint8_t  pad0;
    uint16_t protocol;         /* out: the rule */
    uint16_t port_low;
    uint16_t port_high;
    uint32_t src_low;
    uint32_t src_high;
    uint32_t netmask;
    uint32_t hits;
} ioc_ipblock_entry;

/* IOCTL_GET_IPWATCH, out: the newest detection */
typedef struct ioc_ipwatch_event {
    uint32_t kind;             /* IPWATCH_KIND_ARP */
    char     dev[16];          /* the receiving interface, NUL-padded */
    uint8_t  reserved0[16];
    uint32_t sec;              /* time of day, without the clock offset */
    uint32_t usec;
    uint32_t addr;             /* the board's address concerned */
    uint8_t  hw_len;
    uint8_t  hw[IPWATCH_HW_MAX];   /* the sender's, then zeros */
    uint8_t  reserved1[35];
} ioc_ipwatch_event;

/* The cipher part both crypto records begin with.  A negative key or IV
 * length counts as 0; the data length is compared without sign. */
typedef struct ioc_crypto_cipher {
    uint32_t op;               /* CRYPTO_OP_* */
    uint32_t alg;              /* CRYPTO_ALG_* */
    uint8_t  in[IOC_CRYPTO_DATA_MAX];
    uint8_t  out[IOC_CRYPTO_DATA_MAX];   /* written by the module */
    int32_t  len;              /* at most 2048 */
    uint8_t  key[64];
    int32_t  key_len;          /* at most 32 */
    uint8_t  iv[32];           /* replaced by the chaining value after a cipher pass */
    int32_t  iv_len;           /* at most 16 */
} ioc_crypto_cipher;

/* IOCTL_CRYPTO_DATA (in and out) */
typedef struct ioc_crypto_data {
    ioc_crypto_cipher c;
    uint8_t  auth_key[64];
    int32_t  auth_key_len;     /* at most 32 */
    uint8_t  reserved[128];
    int32_t  reserved_len;     /* at most 64; not used otherwise */
} ioc_crypto_data;

/* IOCTL_CRYPTO_DATA2 (in and out): with a hash input and an AES counter */
typedef struct ioc_crypto_data2 {
    ioc_crypto_cipher c;
    uint8_t  auth_key[32];
    int32_t  auth_key_len;     /* at most 32 */
    uint8_t  hash_in[IOC_CRYPTO_DATA_MAX];
    uint8_t  digest[32];       /* written by the module */
    int32_t  hash_len;         /* at most 2048 */
    uint8_t  counter[16];      /* initial counter block of AES counter mode */
    int32_t  counter_len;      /* bytes of it used: at most 16, a shorter one zero-padded */
} ioc_crypto_data2;

/* The association an add names: what IOCTL_ADD_SA and IOCTL_ADD_SA_REMOTE
 * share from the target address on.  Negative lengths count as 0. */
typedef struct ioc_esp_def {
    uint32_t ip;               /* target: not 0 */
    uint16_t port;             /* not 0 */
    uint8_t  pad0[2];
    uint32_t spi;              /* not 0 */
    uint32_t alg;              /* CRYPTO_ALG_DES, _3DES or _AES, plus CRYPTO_ALG_CBC */
    uint8_t  key[64];
    int32_t  key_len;          /* DES 8, 3DES 16 or 24, AES 16, 24 or 32 */
    int32_t  iv_len;           /* the cipher's block: 8, AES 16 */
    uint8_t  auth_key[64];     /* kept, not used for packets */
    int32_t  auth_key_len;     /* at most 32 */
    uint32_t unused;
} ioc_esp_def;

/* IOCTL_ADD_SA */
typedef struct ioc_esp_sa {
    uint32_t flags;            /* ESP_FLAG_* */
    ioc_esp_def sa;
} ioc_esp_sa;

/* IOCTL_ADD_SA_REMOTE: with the association's local address, also a key
 * of the lookup */
typedef struct ioc_esp_sa_remote {
    uint32_t flags;
    uint32_t local_ip;
    uint16_t local_port;
    uint8_t  pad0[2];
    ioc_esp_def sa;
} ioc_esp_sa_remote;

/* IOCTL_DEL_SA */
typedef struct ioc_esp_del {
    uint32_t flags;            /* ESP_FLAG_TX, else the receive list */
    uint32_t spi;              /* 0: every association of the list */
} ioc_esp_del;

/* ---- SRTP sessions, commands 200-211 ---- */

/* flags of every SRTP record */
#define SRTP_FLAG_RTCP      0x01   /* an SRTCP session */
#define SRTP_FLAG_SSRC      0x02   /* per-SSRC: the SSRC is a key of the lookup */
#define SRTP_FLAG_TX        0x04   /* the transmit list, else the receive list */
#define SRTP_FLAG_KEEP      0x08   /* kept in the session's type */
#define SRTP_FLAG_INDEX     0x10   /* SRTP: an initial ROC and sequence number are given */
#define SRTP_FLAG_ROC       0x20   /* SRTP: the sender carries its ROC (RFC 4771) */

/* the key word: bit 0 add (else delete), then the fields below */
#define SRTP_KEY_ADD          0x1u
#define SRTP_KEY_CIPHER(w)    (((w) >> 1) & 0x3u)    /* 0 null, 1 counter mode, 2 f8 */
#define SRTP_KEY_AUTH(w)      (((w) >> 3) & 0x3u)    /* 0 none, 1 HMAC-SHA1, 2 universal */
#define SRTP_KEY_MKI_LEN(w)   (((w) >> 5) & 0xFu)
#define SRTP_KEY_MK_LEN(w)    (((w) >> 9) & 0x1FFu)
#define SRTP_KEY_SALT_LEN(w)  (((w) >> 18) & 0x1FFu)
#define SRTP_KEY_TAG_LEN(w)   (((w) >> 27) & 0x1Fu)
/* the options word */
#define SRTP_OPT_PREFIX(o)    ((o) & 0x1Fu)
#define SRTP_OPT_FAMILY(o)    (((o) >> 5) & 0xFFu)   /* SRTP_FAMILY_ARIA, else AES */
#define SRTP_OPT_VARIANT(o)   (((o) >> 13) & 0x3u)
#define SRTP_FAMILY_ARIA      0x6E

#define SRTP_VERSION          3
#define SRTP_MKI_MAX          15
#define SRTP_KEY_MAX          32

/* What IOCTL_SET_SRTP, _SET_SRTP_KEY and _SET_SRTP_SSRC share from the
 * target address to the ROC period. */
typedef struct ioc_srtp_def {
    uint32_t ip;               /* not 0 */
    uint16_t port;             /* not 0 */
    uint8_t  pad0[2];
    uint32_t key;              /* the key word */
    uint16_t options;
    uint8_t  pad1[2];
    uint32_t life_lo, life_hi; /* packets under the key; 0 no limit */
    uint8_t  mki[SRTP_MKI_MAX];
    uint8_t  master_key[SRTP_KEY_MAX];
    uint8_t  master_salt[SRTP_KEY_MAX];
    uint8_t  pad2;
    uint32_t ssrc;             /* not 0 with SRTP_FLAG_SSRC */
    uint32_t roc;              /* with SRTP_FLAG_INDEX */
    uint16_t seq;              /* with SRTP_FLAG_INDEX */
    uint16_t roc_period;       /* with SRTP_FLAG_ROC; 0 counts as 1 */
} ioc_srtp_def;

/* IOCTL_SET_SRTP */
typedef struct ioc_srtp {
    uint32_t flags;            /* SRTP_FLAG_* */
    ioc_srtp_def s;
    uint16_t window;           /* bits; 0 counts as 64 */
    uint8_t  pad[2];
} ioc_srtp;

/* IOCTL_SET_SRTP_KEY: the next master key of the session of ip:port (and
 * the SSRC with SRTP_FLAG_SSRC); bit 0 of the key word is not used */
typedef struct ioc_srtp_key {
    uint32_t flags;
    ioc_srtp_def s;
} ioc_srtp_key;

/* IOCTL_SET_SRTP_SSRC: IOCTL_SET_SRTP with a local address, also a key
 * of the lookup */
typedef struct ioc_srtp_ssrc {
    uint32_t flags;
    uint32_t local_ip;
    uint16_t local_port;
    uint8_t  pad0[2];
    ioc_srtp_def s;
    uint16_t window;
    uint8_t  pad1[2];
} ioc_srtp_ssrc;

/* IOCTL_GET_SRTP: flags to ssrc in, the rest out.  Each 64-bit count is
 * two words, low first (natural alignment would move them). */
typedef struct ioc_srtp_state {
    uint32_t flags;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[2];
    uint32_t ssrc;
    uint8_t  keys;             /* bit 0 current master key in use, bit 1 next */
    uint8_t  pad1[3];
    uint32_t life[2];          /* of the current key */
    uint32_t packets[2];       /* under the current session keys */
    uint32_t next_life[2];
    uint32_t next_packets[2];
} ioc_srtp_state;

/* IOCTL_TEST_SRTP */
typedef struct ioc_srtp_test {
    uint32_t flags;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad[2];
} ioc_srtp_test;

/* IOCTL_TEST_SRTP_SSRC */
typedef struct ioc_srtp_test_local {
    uint32_t flags;
    uint32_t local_ip;
    uint16_t local_port;
    uint8_t  pad0[2];
    uint32_t ip;
    uint16_t port;
    uint8_t  pad1[2];
} ioc_srtp_test_local;

/* IOCTL_CLEAR_SRTP: without SRTP_FLAG_SSRC and with ip or port 0, every
 * session of the direction */
typedef struct ioc_srtp_clear {
    uint32_t flags;
    uint32_t ip;
    uint16_t port;
    uint8_t  pad[2];
    uint32_t ssrc;
} ioc_srtp_clear;

/* The address block of the proxy records.  The op word of each record:
 * 0 add (switch on), any other value delete (switch off). */
typedef struct ioc_proxy_addr {
    uint32_t ip;
    uint16_t port;
    uint8_t  pad0[2];
    uint8_t  mac_len;          /* 0 unknown; above IOC_MAC_FIELD cut to it */
    uint8_t  mac[IOC_MAC_FIELD];
} ioc_proxy_addr;

/* IOCTL_SET_PROXY_SIGNAL */
typedef struct ioc_proxy_signal {
    uint32_t op;
    ioc_proxy_addr own;        /* IPv4 and MAC; the port is not read */
} ioc_proxy_signal;

/* IOCTL_SET_PROXY_SIGSVR */
typedef struct ioc_proxy_sigsvr {
    uint32_t op;
    uint32_t flags;            /* PROXY_SVR_* */
    uint8_t  protocol;         /* 17 for UDP */
    uint8_t  pad0[3];
    ioc_proxy_addr server;
} ioc_proxy_sigsvr;

/* IOCTL_SET_PROXY_SIPCLI */
typedef struct ioc_proxy_sipcli {
    uint32_t op;
    uint8_t  pad0[4];
    uint8_t  protocol;         /* the server's */
    uint8_t  direction;        /* PROXY_DIR_*, else "txrx" */
    uint8_t  pad1[2];
    int32_t  order;            /* -1 none; below -1 taken as -1 */
    uint16_t max;              /* channels of the client's address, when it has no record yet */
    uint8_t  pad2[2];
    ioc_proxy_addr server;     /* IPv4 and port */
    ioc_proxy_addr client;
} ioc_proxy_sipcli;

/* IOCTL_SET_PROXY_TCPCLI: an H.323 client and its port ranges (ends included) */
typedef struct ioc_proxy_tcpcli {
    ioc_proxy_sipcli cli;
    uint16_t q931_start, q931_end;
    uint16_t h245_start, h245_end;
    uint16_t ras_start, ras_end;
} ioc_proxy_tcpcli;

/* IOCTL_SET_PROXY_MEDIA */
typedef struct ioc_proxy_media {
    uint32_t op;
    ioc_proxy_addr media;
    ioc_proxy_addr second;     /* IPv4 and MAC */
} ioc_proxy_media;

/* IOCTL_SET_PROXY_MEDCLI */
typedef struct ioc_proxy_medcli {
    uint32_t op;
    ioc_proxy_addr client;
    uint16_t start, end;       /* end not below start */
} ioc_proxy_medcli;

/* IOCTL_SET_PROXY_HWADDR: op 0 add or update, 1 delete */
typedef struct ioc_proxy_hwaddr {
    uint32_t op;
    ioc_proxy_addr addr;       /* IPv4, and 6 bytes of MAC (length and port not read) */
    uint32_t timeout;          /* seconds; 0 never expires */
} ioc_proxy_hwaddr;

/* IOCTL_SET_PROXY_SIGFWD */
typedef struct ioc_proxy_sigfwd {
    uint32_t op;
    uint8_t  protocol;         /* 6 or 17 */
    uint8_t  pad0[3];
    uint32_t ip;
    uint16_t start, end;
    uint8_t  mac[6];
    uint8_t  pad1[2];
} ioc_proxy_sigfwd;

/* IOCTL_SET_PROXY_REGACL: the senders whose in-band registrations are
 * taken.  While the list is empty, the receiving device's own networks. */
typedef struct ioc_proxy_regacl {
    uint32_t op;               /* PROXY_REGACL_* */
    uint32_t kinds;            /* PROXY_REG_*, not 0 */
    uint32_t network;
    uint32_t mask;
} ioc_proxy_regacl;

#ifdef __cplusplus
}
#endif

#define IOC_PORT_TABLE_SIZE(n) (4u + 12u * (unsigned)(n))
#define IOC_NAT_TABLE_SIZE(n)  (4u + 36u * (unsigned)(n))
#define IOC_RTP_TRACE_SIZE(n)  (20u + 24u * (unsigned)(n))

#define IOC_ASSERT_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)
IOC_ASSERT_AT(ioc_port_range, ip, 4);
IOC_ASSERT_AT(ioc_port_range, low, 8);
IOC_ASSERT_AT(ioc_port_range, high, 10);
static_assert(sizeof(ioc_port_range) == 12, "ioc_port_range");
IOC_ASSERT_AT(ioc_port_table, range, 4);
static_assert(sizeof(ioc_port_table) == IOC_PORT_TABLE_SIZE(IOC_PORT_RANGES_MAX), "ioc_port_table");
IOC_ASSERT_AT(ioc_relay, mode, 4);
IOC_ASSERT_AT(ioc_relay, ip, 8);
IOC_ASSERT_AT(ioc_relay, port, 12);
IOC_ASSERT_AT(ioc_relay, mac_len, 16);
IOC_ASSERT_AT(ioc_relay, mac, 17);
IOC_ASSERT_AT(ioc_relay, ssrc, 24);
static_assert(sizeof(ioc_relay) == 28, "ioc_relay");
IOC_ASSERT_AT(ioc_relay_mc, mode, 4);
IOC_ASSERT_AT(ioc_relay_mc, ip, 8);
IOC_ASSERT_AT(ioc_relay_mc, port, 12);
IOC_ASSERT_AT(ioc_relay_mc, mac_len, 16);
IOC_ASSERT_AT(ioc_relay_mc, mac, 17);
IOC_ASSERT_AT(ioc_relay_mc, gen_ip, 24);
IOC_ASSERT_AT(ioc_relay_mc, gen_port, 28);
IOC_ASSERT_AT(ioc_relay_mc, gen_mac_len, 32);
IOC_ASSERT_AT(ioc_relay_mc, gen_mac, 33);
static_assert(sizeof(ioc_relay_mc) == 40, "ioc_relay_mc");
IOC_ASSERT_AT(ioc_relay_mc_del, mode, 4);
IOC_ASSERT_AT(ioc_relay_mc_del, gen_ip, 8);
IOC_ASSERT_AT(ioc_relay_mc_del, gen_port, 12);
IOC_ASSERT_AT(ioc_relay_mc_del, gen_mac_len, 16);
IOC_ASSERT_AT(ioc_relay_mc_del, gen_mac, 17);
static_assert(sizeof(ioc_relay_mc_del) == 24, "ioc_relay_mc_del");
IOC_ASSERT_AT(ioc_node, mode, 4);
IOC_ASSERT_AT(ioc_node, ip1, 8);
IOC_ASSERT_AT(ioc_node, port1, 12);
IOC_ASSERT_AT(ioc_node, mac1_len, 16);
IOC_ASSERT_AT(ioc_node, mac1, 17);
IOC_ASSERT_AT(ioc_node, ip2, 24);
IOC_ASSERT_AT(ioc_node, port2, 28);
IOC_ASSERT_AT(ioc_node, mac2_len, 32);
IOC_ASSERT_AT(ioc_node, mac2, 33);
IOC_ASSERT_AT(ioc_node, tos, 40);
IOC_ASSERT_AT(ioc_node, ttl, 41);
IOC_ASSERT_AT(ioc_node, device, 44);
IOC_ASSERT_AT(ioc_node, ssrc, 48);
static_assert(sizeof(ioc_node) == 52, "ioc_node");
IOC_ASSERT_AT(ioc_node_del, ip, 4);
IOC_ASSERT_AT(ioc_node_del, port, 8);
static_assert(sizeof(ioc_node_del) == 20, "ioc_node_del");
IOC_ASSERT_AT(ioc_relay_info, ip, 4);
IOC_ASSERT_AT(ioc_relay_info, port, 8);
IOC_ASSERT_AT(ioc_relay_info, reserved, 12);
IOC_ASSERT_AT(ioc_relay_info, mode, 20);
static_assert(sizeof(ioc_relay_info) == 24, "ioc_relay_info");
IOC_ASSERT_AT(ioc_relay_mode, mode, 4);
static_assert(sizeof(ioc_relay_mode) == 8, "ioc_relay_mode");
IOC_ASSERT_AT(ioc_nat_info, ip, 4);
IOC_ASSERT_AT(ioc_nat_info, port, 8);
IOC_ASSERT_AT(ioc_nat_info, src_ip, 20);
IOC_ASSERT_AT(ioc_nat_info, src_port, 24);
static_assert(sizeof(ioc_nat_info) == 36, "ioc_nat_info");
static_assert(sizeof(ioc_nat_table) == IOC_NAT_TABLE_SIZE(0), "ioc_nat_table");
IOC_ASSERT_AT(ioc_relay_target, port, 4);
static_assert(sizeof(ioc_relay_target) == 16, "ioc_relay_target");
IOC_ASSERT_AT(ioc_ssrc, ssrc, 4);
static_assert(sizeof(ioc_ssrc) == 8, "ioc_ssrc");
IOC_ASSERT_AT(ioc_ssrc_state, ip, 4);
IOC_ASSERT_AT(ioc_ssrc_state, port, 8);
IOC_ASSERT_AT(ioc_ssrc_state, src_ip, 20);
IOC_ASSERT_AT(ioc_ssrc_state, src_port, 24);
static_assert(sizeof(ioc_ssrc_state) == 36, "ioc_ssrc_state");
IOC_ASSERT_AT(ioc_relay_counters, tx, 4);
IOC_ASSERT_AT(ioc_relay_counters, drop, 8);
IOC_ASSERT_AT(ioc_relay_counters, drop_ssrc, 12);
IOC_ASSERT_AT(ioc_relay_counters, mc_gen, 16);
static_assert(sizeof(ioc_relay_counters) == 20, "ioc_relay_counters");
IOC_ASSERT_AT(ioc_relay_stat_port, stat, 4);
static_assert(sizeof(ioc_relay_stat_port) == 24, "ioc_relay_stat_port");
IOC_ASSERT_AT(ioc_relay_stat, port, 4);
IOC_ASSERT_AT(ioc_relay_stat, stat, 8);
static_assert(sizeof(ioc_relay_stat) == 28, "ioc_relay_stat");
static_assert(sizeof(ioc_capability) == 8, "ioc_capability");
IOC_ASSERT_AT(ioc_ssrc_table, op, 4);
IOC_ASSERT_AT(ioc_ssrc_table, ssrc, 8);
static_assert(sizeof(ioc_ssrc_table) == 12, "ioc_ssrc_table");
IOC_ASSERT_AT(ioc_rtp_trace, port, 4);
IOC_ASSERT_AT(ioc_rtp_trace, count, 8);
IOC_ASSERT_AT(ioc_rtp_trace, ring, 12);
IOC_ASSERT_AT(ioc_rtp_trace, ticks, 16);
static_assert(sizeof(ioc_rtp_trace) == IOC_RTP_TRACE_SIZE(0), "ioc_rtp_trace");
IOC_ASSERT_AT(ioc_rtp_trace_rec, ssrc, 4);
IOC_ASSERT_AT(ioc_rtp_trace_rec, ip, 8);
IOC_ASSERT_AT(ioc_rtp_trace_rec, port, 12);
static_assert(sizeof(ioc_rtp_trace_rec) == 24, "ioc_rtp_trace_rec");
IOC_ASSERT_AT(ioc_remote_filter, ip, 4);
IOC_ASSERT_AT(ioc_remote_filter, port, 8);
static_assert(sizeof(ioc_remote_filter) == 20, "ioc_remote_filter");
IOC_ASSERT_AT(ioc_trace, size, 4);
static_assert(sizeof(ioc_trace) == 8, "ioc_trace");
IOC_ASSERT_AT(ioc_rfc2833_cfg, flags, 4);
IOC_ASSERT_AT(ioc_rfc2833_cfg, pt_event, 8);
IOC_ASSERT_AT(ioc_rfc2833_cfg, pt_tone, 9);
IOC_ASSERT_AT(ioc_rfc2833_cfg, pt_red, 10);
IOC_ASSERT_AT(ioc_rfc2833_cfg, end_reps, 11);
IOC_ASSERT_AT(ioc_rfc2833_cfg, interval, 12);
IOC_ASSERT_AT(ioc_rfc2833_cfg, ssrc, 16);
IOC_ASSERT_AT(ioc_rfc2833_cfg, src_ip, 20);
IOC_ASSERT_AT(ioc_rfc2833_cfg, src_port, 24);
static_assert(sizeof(ioc_rfc2833_cfg) == 36, "ioc_rfc2833_cfg");
IOC_ASSERT_AT(ioc_rfc2833_event, kind, 4);
IOC_ASSERT_AT(ioc_rfc2833_event, held, 8);
IOC_ASSERT_AT(ioc_rfc2833_event, code, 16);
IOC_ASSERT_AT(ioc_rfc2833_event, volume, 17);
IOC_ASSERT_AT(ioc_rfc2833_event, duration, 18);
IOC_ASSERT_AT(ioc_rfc2833_event, tone, 20);
static_assert(sizeof(ioc_rfc2833_event) == 24, "ioc_rfc2833_event");
IOC_ASSERT_AT(ioc_rfc2833_send, count, 4);
static_assert(sizeof(ioc_rfc2833_send) == 8, "ioc_rfc2833_send");
IOC_ASSERT_AT(ioc_rfc2833_sig, kind, 4);
IOC_ASSERT_AT(ioc_rfc2833_sig, id, 8);
IOC_ASSERT_AT(ioc_rfc2833_sig, op, 12);
IOC_ASSERT_AT(ioc_rfc2833_sig, code, 16);
IOC_ASSERT_AT(ioc_rfc2833_sig, volume, 17);
IOC_ASSERT_AT(ioc_rfc2833_sig, duration, 18);
IOC_ASSERT_AT(ioc_rfc2833_sig, tone, 20);
static_assert(sizeof(ioc_rfc2833_sig) == 24, "ioc_rfc2833_sig");
IOC_ASSERT_AT(ioc_ipdump_rule, flags, 4);
IOC_ASSERT_AT(ioc_ipdump_rule, port_low, 8);
IOC_ASSERT_AT(ioc_ipdump_rule, port_high, 12);
IOC_ASSERT_AT(ioc_ipdump_rule, addr, 16);
IOC_ASSERT_AT(ioc_ipdump_rule, remote, 20);
IOC_ASSERT_AT(ioc_ipdump_rule, to.plain.mac, 24);
IOC_ASSERT_AT(ioc_ipdump_rule, to.plain.pad, 30);
IOC_ASSERT_AT(ioc_ipdump_rule, to.range.port, 24);
IOC_ASSERT_AT(ioc_ipdump_rule, to.range.mac, 26);
static_assert(sizeof(ioc_ipdump_rule) == 32, "ioc_ipdump_rule");
static_assert(IOC_IPDUMP_DEL_SIZE == offsetof(ioc_ipdump_rule, remote), "the delete reads up to the address");
IOC_ASSERT_AT(ioc_ipblock_rule, protocol, 2);
IOC_ASSERT_AT(ioc_ipblock_rule, port_low, 4);
IOC_ASSERT_AT(ioc_ipblock_rule, port_high, 6);
IOC_ASSERT_AT(ioc_ipblock_rule, src_low, 8);
IOC_ASSERT_AT(ioc_ipblock_rule, src_high, 12);
IOC_ASSERT_AT(ioc_ipblock_rule, netmask, 16);
static_assert(sizeof(ioc_ipblock_rule) == 20, "ioc_ipblock_rule");
IOC_ASSERT_AT(ioc_ipblock_entry, index, 4);
IOC_ASSERT_AT(ioc_ipblock_entry, kind, 8);
IOC_ASSERT_AT(ioc_ipblock_entry, protocol, 10);
IOC_ASSERT_AT(ioc_ipblock_entry, port_low, 12);
IOC_ASSERT_AT(ioc_ipblock_entry, port_high, 14);
IOC_ASSERT_AT(ioc_ipblock_entry, src_low, 16);
IOC_ASSERT_AT(ioc_ipblock_entry, src_high, 20);
IOC_ASSERT_AT(ioc_ipblock_entry, netmask, 24);
IOC_ASSERT_AT(ioc_ipblock_entry, hits, 28);
static_assert(sizeof(ioc_ipblock_entry) == 32, "ioc_ipblock_entry");
IOC_ASSERT_AT(ioc_ipwatch_event, dev, 4);
IOC_ASSERT_AT(ioc_ipwatch_event, reserved0, 20);
IOC_ASSERT_AT(ioc_ipwatch_event, sec, 36);
IOC_ASSERT_AT(ioc_ipwatch_event, usec, 40);
IOC_ASSERT_AT(ioc_ipwatch_event, addr, 44);
IOC_ASSERT_AT(ioc_ipwatch_event, hw_len, 48);
IOC_ASSERT_AT(ioc_ipwatch_event, hw, 49);
IOC_ASSERT_AT(ioc_ipwatch_event, reserved1, 81);
static_assert(sizeof(ioc_ipwatch_event) == 116, "ioc_ipwatch_event");

IOC_ASSERT_AT(ioc_crypto_cipher, alg, 4);
IOC_ASSERT_AT(ioc_crypto_cipher, in, 8);
IOC_ASSERT_AT(ioc_crypto_cipher, out, 2056);
IOC_ASSERT_AT(ioc_crypto_cipher, len, 4104);
IOC_ASSERT_AT(ioc_crypto_cipher, key, 4108);
IOC_ASSERT_AT(ioc_crypto_cipher, key_len, 4172);
IOC_ASSERT_AT(ioc_crypto_cipher, iv, 4176);
IOC_ASSERT_AT(ioc_crypto_cipher, iv_len, 4208);
static_assert(sizeof(ioc_crypto_cipher) == 4212, "ioc_crypto_cipher");
IOC_ASSERT_AT(ioc_crypto_data, auth_key, 4212);
IOC_ASSERT_AT(ioc_crypto_data, auth_key_len, 4276);
IOC_ASSERT_AT(ioc_crypto_data, reserved, 4280);
IOC_ASSERT_AT(ioc_crypto_data, reserved_len, 4408);
static_assert(sizeof(ioc_crypto_data) == 4412, "ioc_crypto_data");
IOC_ASSERT_AT(ioc_crypto_data2, auth_key, 4212);
IOC_ASSERT_AT(ioc_crypto_data2, auth_key_len, 4244);
IOC_ASSERT_AT(ioc_crypto_data2, hash_in, 4248);
IOC_ASSERT_AT(ioc_crypto_data2, digest, 6296);
IOC_ASSERT_AT(ioc_crypto_data2, hash_len, 6328);
IOC_ASSERT_AT(ioc_crypto_data2, counter, 6332);
IOC_ASSERT_AT(ioc_crypto_data2, counter_len, 6348);
static_assert(sizeof(ioc_crypto_data2) == 6352, "ioc_crypto_data2");
IOC_ASSERT_AT(ioc_esp_def, port, 4);
IOC_ASSERT_AT(ioc_esp_def, spi, 8);
IOC_ASSERT_AT(ioc_esp_def, alg, 12);
IOC_ASSERT_AT(ioc_esp_def, key, 16);
IOC_ASSERT_AT(ioc_esp_def, key_len, 80);
IOC_ASSERT_AT(ioc_esp_def, iv_len, 84);
IOC_ASSERT_AT(ioc_esp_def, auth_key, 88);
IOC_ASSERT_AT(ioc_esp_def, auth_key_len, 152);
IOC_ASSERT_AT(ioc_esp_def, unused, 156);
static_assert(sizeof(ioc_esp_def) == 160, "ioc_esp_def");
IOC_ASSERT_AT(ioc_esp_sa, sa.ip, 4);
IOC_ASSERT_AT(ioc_esp_sa, sa.port, 8);
IOC_ASSERT_AT(ioc_esp_sa, sa.spi, 12);
IOC_ASSERT_AT(ioc_esp_sa, sa.alg, 16);
IOC_ASSERT_AT(ioc_esp_sa, sa.key, 20);
IOC_ASSERT_AT(ioc_esp_sa, sa.key_len, 84);
IOC_ASSERT_AT(ioc_esp_sa, sa.iv_len, 88);
IOC_ASSERT_AT(ioc_esp_sa, sa.auth_key, 92);
IOC_ASSERT_AT(ioc_esp_sa, sa.auth_key_len, 156);
IOC_ASSERT_AT(ioc_esp_sa, sa.unused, 160);
static_assert(sizeof(ioc_esp_sa) == 164, "ioc_esp_sa");
IOC_ASSERT_AT(ioc_esp_sa_remote, local_ip, 4);
IOC_ASSERT_AT(ioc_esp_sa_remote, local_port, 8);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.ip, 12);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.port, 16);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.spi, 20);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.alg, 24);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.key, 28);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.key_len, 92);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.iv_len, 96);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.auth_key, 100);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.auth_key_len, 164);
IOC_ASSERT_AT(ioc_esp_sa_remote, sa.unused, 168);
static_assert(sizeof(ioc_esp_sa_remote) == 172, "ioc_esp_sa_remote");
IOC_ASSERT_AT(ioc_esp_del, spi, 4);
static_assert(sizeof(ioc_esp_del) == 8, "ioc_esp_del");
IOC_ASSERT_AT(ioc_srtp, s.ip, 4);
IOC_ASSERT_AT(ioc_srtp, s.port, 8);
IOC_ASSERT_AT(ioc_srtp, s.key, 12);
IOC_ASSERT_AT(ioc_srtp, s.options, 16);
IOC_ASSERT_AT(ioc_srtp, s.life_lo, 20);
IOC_ASSERT_AT(ioc_srtp, s.life_hi, 24);
IOC_ASSERT_AT(ioc_srtp, s.mki, 28);
IOC_ASSERT_AT(ioc_srtp, s.master_key, 43);
IOC_ASSERT_AT(ioc_srtp, s.master_salt, 75);
IOC_ASSERT_AT(ioc_srtp, s.ssrc, 108);
IOC_ASSERT_AT(ioc_srtp, s.roc, 112);
IOC_ASSERT_AT(ioc_srtp, s.seq, 116);
IOC_ASSERT_AT(ioc_srtp, s.roc_period, 118);
IOC_ASSERT_AT(ioc_srtp, window, 120);
static_assert(sizeof(ioc_srtp) == 124, "ioc_srtp");
IOC_ASSERT_AT(ioc_srtp_key, s.ip, 4);
IOC_ASSERT_AT(ioc_srtp_key, s.ssrc, 108);
IOC_ASSERT_AT(ioc_srtp_key, s.roc_period, 118);
static_assert(sizeof(ioc_srtp_key) == 120, "ioc_srtp_key");
IOC_ASSERT_AT(ioc_srtp_ssrc, local_ip, 4);
IOC_ASSERT_AT(ioc_srtp_ssrc, local_port, 8);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.ip, 12);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.port, 16);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.key, 20);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.options, 24);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.life_lo, 28);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.mki, 36);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.master_key, 51);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.master_salt, 83);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.ssrc, 116);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.roc, 120);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.seq, 124);
IOC_ASSERT_AT(ioc_srtp_ssrc, s.roc_period, 126);
IOC_ASSERT_AT(ioc_srtp_ssrc, window, 128);
static_assert(sizeof(ioc_srtp_ssrc) == 132, "ioc_srtp_ssrc");
IOC_ASSERT_AT(ioc_srtp_state, ip, 4);
IOC_ASSERT_AT(ioc_srtp_state, port, 8);
IOC_ASSERT_AT(ioc_srtp_state, ssrc, 12);
IOC_ASSERT_AT(ioc_srtp_state, keys, 16);
IOC_ASSERT_AT(ioc_srtp_state, life, 20);
IOC_ASSERT_AT(ioc_srtp_state, packets, 28);
IOC_ASSERT_AT(ioc_srtp_state, next_life, 36);
IOC_ASSERT_AT(ioc_srtp_state, next_packets, 44);
static_assert(sizeof(ioc_srtp_state) == 52, "ioc_srtp_state");
IOC_ASSERT_AT(ioc_srtp_test, ip, 4);
IOC_ASSERT_AT(ioc_srtp_test, port, 8);
static_assert(sizeof(ioc_srtp_test) == 12, "ioc_srtp_test");
IOC_ASSERT_AT(ioc_srtp_test_local, local_ip, 4);
IOC_ASSERT_AT(ioc_srtp_test_local, local_port, 8);
IOC_ASSERT_AT(ioc_srtp_test_local, ip, 12);
IOC_ASSERT_AT(ioc_srtp_test_local, port, 16);
static_assert(sizeof(ioc_srtp_test_local) == 20, "ioc_srtp_test_local");
IOC_ASSERT_AT(ioc_srtp_clear, ip, 4);
IOC_ASSERT_AT(ioc_srtp_clear, port, 8);
IOC_ASSERT_AT(ioc_srtp_clear, ssrc, 12);
static_assert(sizeof(ioc_srtp_clear) == 16, "ioc_srtp_clear");

IOC_ASSERT_AT(ioc_proxy_addr, port, 4);
IOC_ASSERT_AT(ioc_proxy_addr, mac_len, 8);
IOC_ASSERT_AT(ioc_proxy_addr, mac, 9);
static_assert(sizeof(ioc_proxy_addr) == 16, "ioc_proxy_addr");
IOC_ASSERT_AT(ioc_proxy_signal, own, 4);
static_assert(sizeof(ioc_proxy_signal) == 20, "ioc_proxy_signal");
IOC_ASSERT_AT(ioc_proxy_sigsvr, flags, 4);
IOC_ASSERT_AT(ioc_proxy_sigsvr, protocol, 8);
IOC_ASSERT_AT(ioc_proxy_sigsvr, server, 12);
static_assert(sizeof(ioc_proxy_sigsvr) == 28, "ioc_proxy_sigsvr");
IOC_ASSERT_AT(ioc_proxy_sipcli, protocol, 8);
IOC_ASSERT_AT(ioc_proxy_sipcli, direction, 9);
IOC_ASSERT_AT(ioc_proxy_sipcli, order, 12);
IOC_ASSERT_AT(ioc_proxy_sipcli, max, 16);
IOC_ASSERT_AT(ioc_proxy_sipcli, server, 20);
IOC_ASSERT_AT(ioc_proxy_sipcli, client, 36);
static_assert(sizeof(ioc_proxy_sipcli) == 52, "ioc_proxy_sipcli");
IOC_ASSERT_AT(ioc_proxy_tcpcli, q931_start, 52);
IOC_ASSERT_AT(ioc_proxy_tcpcli, q931_end, 54);
IOC_ASSERT_AT(ioc_proxy_tcpcli, h245_start, 56);
IOC_ASSERT_AT(ioc_proxy_tcpcli, h245_end, 58);
IOC_ASSERT_AT(ioc_proxy_tcpcli, ras_start, 60);
IOC_ASSERT_AT(ioc_proxy_tcpcli, ras_end, 62);
static_assert(sizeof(ioc_proxy_tcpcli) == 64, "ioc_proxy_tcpcli");
IOC_ASSERT_AT(ioc_proxy_media, media, 4);
IOC_ASSERT_AT(ioc_proxy_media, second, 20);
static_assert(sizeof(ioc_proxy_media) == 36, "ioc_proxy_media");
IOC_ASSERT_AT(ioc_proxy_medcli, client, 4);
IOC_ASSERT_AT(ioc_proxy_medcli, start, 20);
IOC_ASSERT_AT(ioc_proxy_medcli, end, 22);
static_assert(sizeof(ioc_proxy_medcli) == 24, "ioc_proxy_medcli");
IOC_ASSERT_AT(ioc_proxy_hwaddr, addr.ip, 4);
IOC_ASSERT_AT(ioc_proxy_hwaddr, addr.mac, 13);
IOC_ASSERT_AT(ioc_proxy_hwaddr, timeout, 20);
static_assert(sizeof(ioc_proxy_hwaddr) == 24, "ioc_proxy_hwaddr");
IOC_ASSERT_AT(ioc_proxy_sigfwd, protocol, 4);
IOC_ASSERT_AT(ioc_proxy_sigfwd, ip, 8);
IOC_ASSERT_AT(ioc_proxy_sigfwd, start, 12);
IOC_ASSERT_AT(ioc_proxy_sigfwd, end, 14);
IOC_ASSERT_AT(ioc_proxy_sigfwd, mac, 16);
static_assert(sizeof(ioc_proxy_sigfwd) == 24, "ioc_proxy_sigfwd");
IOC_ASSERT_AT(ioc_proxy_regacl, kinds, 4);
IOC_ASSERT_AT(ioc_proxy_regacl, network, 8);
IOC_ASSERT_AT(ioc_proxy_regacl, mask, 12);
static_assert(sizeof(ioc_proxy_regacl) == 16, "ioc_proxy_regacl");

#endif
