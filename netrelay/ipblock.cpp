/*
 * netrelay: the IP filter of what eth0 receives.  Deny and allow rules are
 * kept per IP protocol (a list per protocol in each of two tables), match
 * a source range under a netmask and, for TCP and UDP, a range of
 * destination ports, and count their hits.  The order word says which
 * table is searched first; in "deny-to-allow" an allow rule is also an
 * exclusive grant: once one covers a protocol and port, sources outside
 * every allow rule are dropped.
 *
 * The receive hook reads the tables without a lock (the relay lock's
 * holder excludes it); the commands change them under that lock, with
 * every rule an add needs allocated before it and the rules a delete
 * unlinks freed after it.  Nothing is allocated on the packet path.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/list.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/in.h>
#include <asm/system.h>

#include "include/netrelayc.h"
#include "netrelay/if_path.h"
#include "netrelay/if_proc.h"

#define IPBLOCK_PROTOCOLS 256
#define IPBLOCK_PROC      "driver/relay_ipblock"
#define IPBLOCK_SHOW_BUF  (16 * 1024)
#define IPBLOCK_LINE      100           /* a rule line starts as this many spaces */
#define IPBLOCK_NO_RANGE  0xFFFF        /* a protocol naming no protocol at all */

/* kinds, as the two tables' index */
enum { IPBLOCK_TABLE_DENY, IPBLOCK_TABLE_ALLOW };

struct ipblock_rule {
    struct list_head list;          /* first: the command frame frees it as a list entry */
    u16 port_rule;                  /* the port range applies */
    u16 protocol;
    u16 port_low, port_high;
    u32 src_low, src_high, netmask;
    unsigned long hits;
};

/* guarded by the relay lock (the hook reads it as its holder excludes it) */
static struct {
    u32 order;
    struct list_head table[2][IPBLOCK_PROTOCOLS];
} _ipblock;
static struct proc_dir_entry *ipblock_file;

/* The only protocols that ever hold rules, ascending. */
static const u8 ipblock_accepted[] = {0, 1, 2, 4, 6, 8, 12, 17, 22, 41, 46, 47, 50, 51, 103, 108, 132, 255};

static inline int ipblock_kind(u8 kind) { return kind ? IPBLOCK_TABLE_ALLOW : IPBLOCK_TABLE_DENY; }

/* Whether an accepted protocol p lies in what a command's protocol names:
 * IPBLOCK_ALL every one, IPBLOCK_NO_RANGE none, else itself. */
static inline int ipblock_in_range(u16 protocol, u8 p) {
    return protocol == IPBLOCK_ALL || (protocol != IPBLOCK_NO_RANGE && protocol == p);
}

static unsigned ipblock_range_count(u16 protocol) {
    unsigned n = 0;
    for (unsigned i = 0; i < ARRAY_SIZE(ipblock_accepted); ++i) n += ipblock_in_range(protocol, ipblock_accepted[i]);
    return n;
}

static inline int ipblock_same(const struct ipblock_rule *r, const ioc_ipblock_rule &rec) {
    return r->port_low == rec.port_low && r->port_high == rec.port_high && r->src_low == rec.src_low &&
           r->src_high == rec.src_high && r->netmask == rec.netmask;
}

static inline int ipblock_port_in(const struct ipblock_rule *r, u16 port) {
    return !r->port_rule || (r->port_low <= port && port <= r->port_high);
}

/* ---- list operations ---- */

static struct ipblock_rule *ipblock_search(int kind, u8 protocol, u32 src, u16 port) {
    struct ipblock_rule *r;
    list_for_each_entry(r, &_ipblock.table[kind][protocol], list) {
        if (r->protocol == protocol && ipblock_port_in(r, port) && src && r->src_low && r->netmask &&
            !((src ^ r->src_low) & r->netmask) && r->src_low <= src && src <= r->src_high)
            return r;
    }
    return NULL;
}

static struct ipblock_rule *ipblock_searchbyprotport(int kind, u8 protocol, u16 port) {
    struct ipblock_rule *r;
    list_for_each_entry(r, &_ipblock.table[kind][protocol], list) if (ipblock_port_in(r, port)) return r;
    return NULL;
}

static struct ipblock_rule *ipblock_index(int kind, int n) {
    for (unsigned i = 0; i < ARRAY_SIZE(ipblock_accepted); ++i) {
        struct ipblock_rule *r;
        list_for_each_entry(r, &_ipblock.table[kind][ipblock_accepted[i]], list) if (n-- == 0) return r;
    }
    return NULL;
}

/* 1 when an add must be refused: every protocol of its range already
 * holds the rule (so also a range without an accepted protocol). */
static int ipblock_check_rule(int kind, const ioc_ipblock_rule &rec) {
    unsigned protocols = 0, holding = 0;
    for (unsigned i = 0; i < ARRAY_SIZE(ipblock_accepted); ++i) {
        u8 p = ipblock_accepted[i];
        if (!ipblock_in_range(rec.protocol, p)) continue;
        protocols++;
        struct ipblock_rule *r;
        list_for_each_entry(r, &_ipblock.table[kind][p], list) holding += ipblock_same(r, rec);
    }
    return protocols == holding;
}

/* ---- the receive check ---- */

extern "C" int ipblock_proc_rx(struct sk_buff *, struct nf_ifh *h) {
    u8 p = h->protocol;
    /* ports the receive path could not check count as port 0 */
    u16 port = (p == IPPROTO_TCP || p == IPPROTO_UDP) && h->trans_ok ? h->dport : 0;
    int allow_first = _ipblock.order & IPBLOCK_ALLOW_FIRST;
    int first = allow_first ? IPBLOCK_TABLE_ALLOW : IPBLOCK_TABLE_DENY;
    struct ipblock_rule *hit[2];
    hit[first] = ipblock_search(first, p, h->saddr, port);
    if (hit[first]) hit[first]->hits++;
    hit[!first] = ipblock_search(!first, p, h->saddr, port);
    if (hit[!first]) hit[!first]->hits++;
    if (allow_first) return hit[IPBLOCK_TABLE_DENY] != NULL;
    if (hit[IPBLOCK_TABLE_ALLOW]) return 0;
    if (hit[IPBLOCK_TABLE_DENY]) return 1;
    return ipblock_searchbyprotport(IPBLOCK_TABLE_ALLOW, p, port) != NULL;
}

/* ---- commands (the relay lock held) ---- */

static inline ioc_ipblock_rule ipblock_rec(const struct if_cmd *c) {
    ioc_ipblock_rule rec;
    memcpy(&rec, c->rec, sizeof rec);
    return rec;
}

int ipblock_cmd_setconf(struct if_cmd *c) {
    u32 v;
    memcpy(&v, c->rec, sizeof v);
    _ipblock.order = v & IPBLOCK_ALLOW_FIRST;
    return 0;
}

/* One rule per protocol of the range; the step adds none unless all are there. */
void ipblock_prep_add(struct if_cmd *c) {
    unsigned n = ipblock_range_count(ipblock_rec(c).protocol);
    for (unsigned i = 0; i < n; ++i) {
        struct ipblock_rule *r = (struct ipblock_rule *)kmalloc(sizeof *r, GFP_KERNEL);
        if (!r) return;
        list_add(&r->list, &c->spare);
    }
}

static unsigned ipblock_spares(const struct if_cmd *c) {
    unsigned n = 0;
    const struct list_head *e;
    list_for_each(e, &c->spare) n++;
    return n;
}

int ipblock_cmd_add(struct if_cmd *c) {
    ioc_ipblock_rule rec = ipblock_rec(c);
    int kind = ipblock_kind(rec.kind);
    if (!rec.src_low || !rec.src_high || !rec.netmask || ((rec.src_low ^ rec.src_high) & rec.netmask)) return -400;
    if (rec.port_low > rec.port_high) return -401;
    if (ipblock_check_rule(kind, rec)) return -402;
    if (ipblock_spares(c) < ipblock_range_count(rec.protocol)) return -404;
    for (unsigned i = 0; i < ARRAY_SIZE(ipblock_accepted); ++i) {
        u8 p = ipblock_accepted[i];
        if (!ipblock_in_range(rec.protocol, p)) continue;
        struct ipblock_rule *r = list_entry(c->spare.next, struct ipblock_rule, list);
        r->protocol = p;
        r->port_rule = rec.port_high && (p == IPPROTO_TCP || p == IPPROTO_UDP);
        r->port_low = rec.port_low;
        r->port_high = rec.port_high;
        r->src_low = rec.src_low;
        r->src_high = rec.src_high;
        r->netmask = rec.netmask;
        r->hits = 0;
        list_move_tail(&r->list, &_ipblock.table[kind][p]);
    }
    return 0;
}

/* The first identical rule of each protocol of the range. */
int ipblock_cmd_del(struct if_cmd *c) {
    ioc_ipblock_rule rec = ipblock_rec(c);
    int kind = ipblock_kind(rec.kind), deleted = 0;
    for (unsigned i = 0; i < ARRAY_SIZE(ipblock_accepted); ++i) {
        u8 p = ipblock_accepted[i];
        if (!ipblock_in_range(rec.protocol, p)) continue;
        struct ipblock_rule *r;
        list_for_each_entry(r, &_ipblock.table[kind][p], list) {
            if (ipblock_same(r, rec)) {
                list_move(&r->list, &c->spare);
                deleted++;
                break;
            }
        }
    }
    return deleted ? 0 : -403;
}

int ipblock_cmd_get(struct if_cmd *c) {
    ioc_ipblock_entry e;
    memcpy(&e, c->rec, sizeof e);
    if (e.index < 0) {
        e.order = _ipblock.order & IPBLOCK_ALLOW_FIRST;
    } else {
        struct ipblock_rule *r = ipblock_index(ipblock_kind(e.kind), e.index);
        if (!r) return -403;
        e.protocol = r->protocol;
        e.port_low = r->port_low;
        e.port_high = r->port_high;
        e.src_low = r->src_low;
        e.src_high = r->src_high;
        e.netmask = r->netmask;
        e.hits = (u32)r->hits;
    }
    memcpy(c->rec, &e, sizeof e);
    return 0;
}

/* ---- /proc/driver/relay_ipblock ---- */

/* text at a column of a line of spaces; the line's end moves past it */
static void ipblock_put(char *line, unsigned *end, unsigned col, const char *text) {
    unsigned n = (unsigned)strlen(text);
    if (col + n > IPBLOCK_LINE) n = col < IPBLOCK_LINE ? IPBLOCK_LINE - col : 0;
    memcpy(line + col, text, n);
    if (col + n > *end) *end = col + n;
}

static void ipblock_show_rule(struct seq_file *m, const struct ipblock_rule *r) {
    char line[IPBLOCK_LINE + 1], text[48];
    unsigned end = 0;
    memset(line, ' ', IPBLOCK_LINE);
    if (r->protocol == IPPROTO_TCP)
        strcpy(text, "tcp");
    else if (r->protocol == IPPROTO_UDP)
        strcpy(text, "udp");
    else
        snprintf(text, sizeof text, "%d", r->protocol);
    ipblock_put(line, &end, 0, text);
    snprintf(text, sizeof text, "%d..%d", r->port_low, r->port_high);
    ipblock_put(line, &end, 5, text);
    snprintf(text, sizeof text, "%s..%s", _inet_htoa(r->src_low), _inet_htoa(r->src_high));
    ipblock_put(line, &end, 18, text);
    ipblock_put(line, &end, 51, _inet_htoa(r->netmask));
    snprintf(text, sizeof text, "%lu", r->hits);
    ipblock_put(line, &end, 67, text);
    line[end] = '\0';
    seq_printf(m, "%s\n\r", line);
}

static int ipblock_proc_show(struct seq_file *m, void *) {
    static const char *const names[2] = {"DENY", "ALLOW"};
    unsigned long flags;
    local_irq_save(flags);
    seq_printf(m, "order= %s\n\r", _ipblock.order & IPBLOCK_ALLOW_FIRST ? "allow-to-deny" : "deny-to-allow");
    for (int kind = IPBLOCK_TABLE_DENY; kind <= IPBLOCK_TABLE_ALLOW; ++kind) {
        int headed = 0;
        /* in ipblock_index's order */
        for (unsigned i = 0; i < ARRAY_SIZE(ipblock_accepted); ++i) {
            struct ipblock_rule *r;
            list_for_each_entry(r, &_ipblock.table[kind][ipblock_accepted[i]], list) {
                if (!headed) {
                    seq_printf(m, "[%s]\n\r", names[kind]);
                    seq_puts(m, "prot target-port  source-ip                        netmask         hit-count\n\r");
                    headed = 1;
                }
                ipblock_show_rule(m, r);
            }
        }
    }
    local_irq_restore(flags);
    return 0;
}

static int ipblock_proc_open(struct inode *, struct file *file) {
    return if_single_open(file, ipblock_proc_show, IPBLOCK_SHOW_BUF);
}

static const struct file_operations ipblock_proc_fops = {
    .owner = THIS_MODULE,
    .llseek = seq_lseek,
    .read = seq_read,
    .open = ipblock_proc_open,
    .release = single_release,
};

/* ---- set-up and tear-down ---- */

/* Without its listing the filter still works: the load goes on. */
extern "C" int ipblock_create(void) {
    _ipblock.order = 0;
    for (int k = 0; k < 2; ++k)
        for (int p = 0; p < IPBLOCK_PROTOCOLS; ++p) INIT_LIST_HEAD(&_ipblock.table[k][p]);
    ipblock_file = create_proc_entry(IPBLOCK_PROC, 0444, NULL);
    if (ipblock_file) ipblock_file->proc_fops = &ipblock_proc_fops;
    return 0;
}

/* After the hooks are gone. */
extern "C" void ipblock_destroy(void) {
    if (ipblock_file) remove_proc_entry(IPBLOCK_PROC, NULL);
    ipblock_file = NULL;
    for (int k = 0; k < 2; ++k) {
        for (int p = 0; p < IPBLOCK_PROTOCOLS; ++p) {
            struct ipblock_rule *r, *n;
            list_for_each_entry_safe(r, n, &_ipblock.table[k][p], list) {
                list_del(&r->list);
                kfree(r);
            }
        }
    }
}
