/*
 * netrelay: the MAC a proxy's send resolved, given to the record the send
 * was for.  A record is found again by its key, since a deferred send may
 * finish after a command changed the tables; it takes the MAC only while
 * its own is still unknown.
 */
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "netrelay/if_path.h"
#include "netrelay/proxy.h"

static void learn_into(struct if_addr *addr, const u8 *mac) {
    if (addr->mac_len) return;
    memcpy(addr->mac, mac, 6);
    addr->mac_len = 6;
}

/* A cache entry for a destination that has none: it lives 240200 ticks
 * when the media proxy's second address has a MAC, else for ever. */
static void learn_cache(u32 ip, const u8 *mac) {
    if (_proxy_medhd.magic != PRX_MAGIC_MEDP || prx_medhw_target(ip)) return;
    struct prx_medhw *hw = (struct prx_medhw *)kmalloc(sizeof(*hw), GFP_ATOMIC);
    if (!hw) return;
    memset(hw, 0, sizeof(*hw));
    hw->start = (u32)jiffies;
    hw->timeout = _proxy_medhd.second.mac_len ? PRX_MEDHW_LEARNED : 0;
    hw->addr.ip = ip;
    learn_into(&hw->addr, mac);
    trc_printf(0x01, "med_svr: prx_medhw_add, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r", (unsigned long)ip,
               mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (!prx_medhw_add(hw)) {
        kfree(hw);
        printk("med_svr: prx_medhw_add, add error\n");
    }
}

extern "C" void prx_learn_hwaddr(const struct if_learn *learn, const u8 *mac) {
    switch (learn->kind) {
    case PRX_LEARN_SERVER:
    case PRX_LEARN_CLIENT: {
        if (_proxy_sighd.magic != PRX_MAGIC_SIGP) return;
        struct prx_sigsvr *svr = prx_sigsvr_target(learn->protocol, learn->ip, learn->port);
        if (!svr) return;
        if (learn->kind == PRX_LEARN_SERVER) {
            learn_into(&svr->addr, mac);
        } else if (struct prx_sipcli *cli = prx_sipcli_target(svr, learn->cli_ip, learn->cli_port)) {
            learn_into(&cli->c.addr, mac);
        }
        return;
    }
    case PRX_LEARN_TCPSES: {
        if (_proxy_sighd.magic != PRX_MAGIC_SIGP) return;
        struct prx_tcpses *ses = prx_tcpses_target(learn->ip, learn->port, learn->cli_ip, learn->cli_port);
        if (ses) learn_into(learn->protocol == 1 ? &ses->remote : &ses->local, mac);
        return;
    }
    case PRX_LEARN_MEDHW:
        learn_cache(learn->ip, mac);
        return;
    case PRX_LEARN_MEDCLI:
        if (_proxy_medhd.magic != PRX_MAGIC_MEDP) return;
        if (struct prx_medcli *cli = prx_medcli_target(learn->ip, learn->port)) learn_into(&cli->addr, mac);
        return;
    }
}
