// IPv4 fragment reassembly (ip_defrag).
//
// A queue per (source, destination, identification, protocol, user) holds
// the fragments by offset, each buffer pulled to its payload.  The last
// fragment fixes the datagram's length; the queue completes when the
// first and last are there and the payload is whole.  A queue ends at its
// time-out (a facade timer, 30 s), on an overlap that is not an exact
// repeat, on a datagram past 65535 bytes, or when queued fragments hold
// more memory than the high mark (oldest queues first, down to the low
// mark).  The queues' state is guarded by one lock; buffers are freed and
// timers stopped after it is dropped.
#include <string.h>

#include <list>
#include <mutex>
#include <vector>

#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/skbuff.h>
#include <linux/timer.h>
#include <net/ip.h>
#include <asm/byteorder.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"
#include "platform/kernel/kf_net.h"

namespace kf {
namespace {

constexpr size_t kHighThresh = 256 * 1024;
constexpr size_t kLowThresh = 192 * 1024;
constexpr unsigned kMaxDatagram = 65535;

struct Frag {
    unsigned offset, end;
    sk_buff *skb;
};

struct Queue {
    unsigned long id;
    u32 saddr, daddr;
    u16 ident;
    u8 protocol;
    u32 user;
    std::vector<Frag> frags;   // by offset
    unsigned len = 0;          // payload length: final once last_in
    unsigned meat = 0;         // payload bytes held
    unsigned ihl = 0;          // header length of the first fragment
    bool first_in = false, last_in = false;
    size_t mem = 0;
    timer_list timer;
};

struct Reasm {
    std::mutex m;              // guards everything below
    std::list<Queue *> queues; // oldest first
    unsigned long next_id = 1;
    size_t mem = 0;
    size_t high = kHighThresh, low = kLowThresh;
};

Reasm &reasm() {
    static auto *r = new Reasm;
    return *r;
}

// Takes q out (its buffers and timer go to the caller's lists).
void unlink_queue(Reasm &r, Queue *q, std::vector<sk_buff *> *free_skbs, std::vector<Queue *> *dead) {
    r.queues.remove(q);
    r.mem -= q->mem;
    for (Frag &f : q->frags) free_skbs->push_back(f.skb);
    q->frags.clear();
    dead->push_back(q);
}

void dispose(std::vector<sk_buff *> &free_skbs, std::vector<Queue *> &dead) {
    for (Queue *q : dead) {
        del_timer(&q->timer);
        delete q;
    }
    for (sk_buff *s : free_skbs) kfree_skb(s);
}

void expire(unsigned long id) {
    Reasm &r = reasm();
    std::vector<sk_buff *> free_skbs;
    std::vector<Queue *> dead;
    {
        std::lock_guard<std::mutex> lk(r.m);
        for (Queue *q : r.queues) {
            if (q->id == id) {
                unlink_queue(r, q, &free_skbs, &dead);
                break;
            }
        }
    }
    dispose(free_skbs, dead);
}

Queue *find_or_create(Reasm &r, const iphdr *iph, u32 user) {
    for (Queue *q : r.queues)
        if (q->saddr == iph->saddr && q->daddr == iph->daddr && q->ident == iph->id &&
            q->protocol == iph->protocol && q->user == user)
            return q;
    auto *q = new Queue;
    q->id = r.next_id++;
    q->saddr = iph->saddr;
    q->daddr = iph->daddr;
    q->ident = iph->id;
    q->protocol = iph->protocol;
    q->user = user;
    init_timer(&q->timer);
    q->timer.function = expire;
    q->timer.data = q->id;
    {
        ModuleScope facade(-1);  // the facade's timer, whoever's hook called
        mod_timer(&q->timer, jiffies + IP_FRAG_TIME);
    }
    r.queues.push_back(q);
    return q;
}

// The first fragment's buffer with the others on its fragment list.
sk_buff *join(Queue *q) {
    sk_buff *head = q->frags.front().skb;
    skb_push(head, q->ihl);
    sk_buff **link = &skb_shinfo(head)->frag_list;
    unsigned data_len = 0;
    for (size_t i = 1; i < q->frags.size(); ++i) {
        sk_buff *f = q->frags[i].skb;
        f->next = nullptr;
        *link = f;
        link = &f->next;
        data_len += f->len;
        head->truesize += f->truesize;
    }
    head->data_len = data_len;
    head->len += data_len;
    iphdr *iph = head->nh.iph;
    iph->tot_len = htons(static_cast<u16>(q->ihl + q->len));
    iph->frag_off = 0;
    q->frags.clear();
    return head;
}

}  // namespace

void ipfrag_reset() {
    Reasm &r = reasm();
    std::vector<sk_buff *> free_skbs;
    std::vector<Queue *> dead;
    {
        std::lock_guard<std::mutex> lk(r.m);
        while (!r.queues.empty()) unlink_queue(r, r.queues.front(), &free_skbs, &dead);
        r.mem = 0;
        r.high = kHighThresh;
        r.low = kLowThresh;
    }
    dispose(free_skbs, dead);
}

}  // namespace kf

using namespace kf;

extern "C" struct sk_buff *ip_defrag(struct sk_buff *skb, u32 user) {
    if (skb_cloned(skb)) {
        // the queue changes the buffer: it must be its own
        sk_buff *own = skb_copy(skb, GFP_ATOMIC);
        kfree_skb(skb);
        if (!own) return nullptr;
        skb = own;
    }
    Reasm &r = reasm();
    std::vector<sk_buff *> free_skbs;
    std::vector<Queue *> dead;
    sk_buff *whole = nullptr;
    {
        std::lock_guard<std::mutex> lk(r.m);
        const iphdr *iph = skb->nh.iph;
        unsigned ihl = iph->ihl * 4u;
        unsigned flags = ntohs(iph->frag_off);
        unsigned offset = (flags & IP_OFFSET) << 3;
        unsigned tot = ntohs(iph->tot_len);
        unsigned end = offset + (tot > ihl ? tot - ihl : 0);
        Queue *q = find_or_create(r, iph, user);
        bool corrupt = false;
        if (!(flags & IP_MF)) {
            corrupt = end < q->len || (q->last_in && end != q->len);
            q->last_in = true;
            q->len = end;
        } else {
            end &= ~7u;  // only a last fragment may end off the 8-byte grid
            if (end > q->len) {
                corrupt = q->last_in;
                q->len = end;
            }
        }
        if (corrupt || ihl + end > kMaxDatagram) {
            unlink_queue(r, q, &free_skbs, &dead);
            free_skbs.push_back(skb);
        } else if (end <= offset) {
            free_skbs.push_back(skb);
        } else {
            bool repeat = false;
            for (const Frag &f : q->frags) {
                if (offset < f.end && end > f.offset) {
                    repeat = f.offset == offset && f.end == end;
                    corrupt = !repeat;
                    break;
                }
            }
            if (repeat) {
                free_skbs.push_back(skb);
            } else if (corrupt) {
                unlink_queue(r, q, &free_skbs, &dead);
                free_skbs.push_back(skb);
            } else {
                skb_pull(skb, ihl);
                pskb_trim(skb, end - offset);
                auto pos = q->frags.begin();
                while (pos != q->frags.end() && pos->offset < offset) ++pos;
                q->frags.insert(pos, Frag{offset, end, skb});
                q->meat += end - offset;
                if (offset == 0) {
                    q->first_in = true;
                    q->ihl = ihl;
                }
                q->mem += skb->truesize;
                r.mem += skb->truesize;
                bool evicted = false;
                if (r.mem > r.high) {
                    while (r.mem > r.low && !r.queues.empty()) {
                        Queue *old = r.queues.front();
                        evicted |= old == q;
                        unlink_queue(r, old, &free_skbs, &dead);
                    }
                }
                if (!evicted && q->first_in && q->last_in && q->meat == q->len) {
                    whole = join(q);
                    r.mem -= q->mem;
                    r.queues.remove(q);
                    dead.push_back(q);
                }
            }
        }
    }
    dispose(free_skbs, dead);
    return whole;
}

extern "C" void kf_ipfrag_set_limits(size_t high, size_t low) {
    std::lock_guard<std::mutex> lk(reasm().m);
    reasm().high = high;
    reasm().low = low < high ? low : high;
}

extern "C" size_t kf_ipfrag_queues(void) {
    std::lock_guard<std::mutex> lk(reasm().m);
    return reasm().queues.size();
}

extern "C" size_t kf_ipfrag_mem(void) {
    std::lock_guard<std::mutex> lk(reasm().m);
    return reasm().mem;
}
