#ifndef KF_LINUX_NETFILTER_H
#define KF_LINUX_NETFILTER_H
/* Kernel facade: netfilter hooks with the 2.6.11 hook signature.
 *
 * A hook may replace *skb (the packet goes on as the new buffer).  With
 * NF_DROP the facade frees the packet, with NF_STOLEN the hook owns it.
 * Registration and unregistration may sleep; unregistration waits until no
 * call of the hook is running. */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/skbuff.h>

#ifndef PF_INET
#define PF_INET 2
#endif

#define NF_DROP   0
#define NF_ACCEPT 1
#define NF_STOLEN 2
#define NF_QUEUE  3
#define NF_REPEAT 4
#define NF_MAX_VERDICT NF_REPEAT
#define NF_VERDICT_MASK 0x0000ffff

#define NF_MAX_HOOKS 8

#ifdef __cplusplus
extern "C" {
#endif

struct net_device;
struct module;

typedef unsigned int nf_hookfn(unsigned int hooknum, struct sk_buff **skb, const struct net_device *in,
                               const struct net_device *out, int (*okfn)(struct sk_buff *));

struct nf_hook_ops {
    struct list_head list;
    nf_hookfn *hook;
    struct module *owner;
    int pf;
    int hooknum;
    int priority;               /* lower runs first */
};

int nf_register_hook(struct nf_hook_ops *reg);
void nf_unregister_hook(struct nf_hook_ops *reg);

#ifdef __cplusplus
}
#endif
#endif
