/*
 * netrelay: whose in-band registrations the proxies take (command 61).
 *
 * A registration adds clients, claims ports and points media at a MAC of
 * the sender's choice, so it is taken only from a sender an entry admits
 * for its kind.  While the list is empty (at open, after a clear) the
 * receiving device's own networks are the entry of every kind: the
 * clients are the user agents and terminals of the board's LAN.
 * 0.0.0.0/0.0.0.0 with every kind admits anyone.
 */
#include <linux/kernel.h>
#include <linux/inetdevice.h>
#include <asm/byteorder.h>

#include "include/netrelayc.h"
#include "netrelay/proxy.h"

#define REG_KINDS (PROXY_REG_SIP | PROXY_REG_H323 | PROXY_REG_MEDIA | PROXY_REG_HWADDR)

static struct prx_regacl regacl[PROXY_REGACL_MAX];
static int regacl_n;

static int regacl_find(const struct prx_regacl *e) {
    for (int i = 0; i < regacl_n; i++)
        if (regacl[i].kinds == e->kinds && regacl[i].network == e->network && regacl[i].mask == e->mask) return i;
    return -1;
}

static int own_network(const struct net_device *dev, u32 ip) {
    if (!dev) return 0;
    struct in_device *in = in_dev_get(dev);
    if (!in) return 0;
    int hit = 0;
    for (const struct in_ifaddr *ifa = in->ifa_list; ifa && !hit; ifa = ifa->ifa_next)
        hit = inet_ifa_match(htonl(ip), ifa);
    in_dev_put(in);
    return hit;
}

extern "C" {

void prx_regacl_clear(void) { regacl_n = 0; }

int prx_regacl_cmd(const ioc_proxy_regacl *r) {
    if (r->op == PROXY_REGACL_CLEAR) {
        prx_regacl_clear();
        return 0;
    }
    struct prx_regacl e = {r->kinds & REG_KINDS, r->network, r->mask};
    if ((r->op != PROXY_REGACL_ADD && r->op != PROXY_REGACL_DEL) || !e.kinds) return -1009;
    int at = regacl_find(&e);
    if (r->op == PROXY_REGACL_DEL) {
        if (at < 0) return -1010;
        for (int i = at; i + 1 < regacl_n; i++) regacl[i] = regacl[i + 1];
        regacl_n--;
        return 0;
    }
    if (at >= 0) return 0;
    if (regacl_n == PROXY_REGACL_MAX) return -1011;
    regacl[regacl_n++] = e;
    return 0;
}

int prx_regacl_check(u32 kind, const struct net_device *dev, u32 ip) {
    if (!regacl_n) return own_network(dev, ip);
    for (int i = 0; i < regacl_n; i++)
        if ((regacl[i].kinds & kind) && !((ip ^ regacl[i].network) & regacl[i].mask)) return 1;
    return 0;
}

const struct prx_regacl *prx_regacl_index(int n) { return n >= 0 && n < regacl_n ? &regacl[n] : NULL; }

}  /* extern "C" */
