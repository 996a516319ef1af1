// Socket buffers: the sk_buff and its data from the kmalloc arena, one
// owner each, clones sharing the data through its reference count.  A
// buffer is known by the tag its kmalloc header carries, so freeing one
// takes no lock beyond the allocator's.
#include <string.h>

#include <algorithm>
#include <atomic>

#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <net/dst.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

namespace {

constexpr uint32_t kSkbTag = 0x534b4255;   // "SKBU"
std::atomic<size_t> g_skbs{0};

void track(const sk_buff *skb) {
    kf::kmalloc_set_tag(skb, kSkbTag);
    g_skbs.fetch_add(1, std::memory_order_relaxed);
}

unsigned int align16(unsigned int n) { return (n + 15u) & ~15u; }

// A buffer around data of `size` bytes, empty, with its own data.
sk_buff *new_skb(unsigned int size, gfp_t gfp) {
    size = align16(size);
    auto *skb = static_cast<sk_buff *>(kmalloc(sizeof(sk_buff), gfp));
    if (!skb) return nullptr;
    auto *data = static_cast<unsigned char *>(kmalloc(size + sizeof(skb_shared_info), gfp));
    if (!data) {
        kfree(skb);
        return nullptr;
    }
    memset(skb, 0, sizeof *skb);
    skb->truesize = size + sizeof(sk_buff);
    atomic_set(&skb->users, 1);
    skb->head = skb->data = skb->tail = data;
    skb->end = data + size;
    skb_shared_info *sh = skb_shinfo(skb);
    atomic_set(&sh->dataref, 1);
    sh->nr_frags = 0;
    sh->frag_list = nullptr;
    track(skb);
    return skb;
}

// Copies the header fields a copy or clone keeps.
void copy_header(sk_buff *n, const sk_buff *o) {
    n->sk = nullptr;
    n->stamp = o->stamp;
    n->dev = o->dev;
    n->input_dev = o->input_dev;
    n->real_dev = o->real_dev;
    n->dst = dst_clone(o->dst);
    memcpy(n->cb, o->cb, sizeof o->cb);
    n->csum = o->csum;
    n->local_df = o->local_df;
    n->pkt_type = o->pkt_type;
    n->ip_summed = o->ip_summed;
    n->priority = o->priority;
    n->protocol = o->protocol;
    n->security = o->security;
    n->nfmark = o->nfmark;
    n->mac_len = o->mac_len;
}

}  // namespace

extern "C" void kf_skb_over_panic(const struct sk_buff *skb, unsigned int len, const char *what) {
    printk(KERN_EMERG "%s: overflow by %u: data %d tail %d end %d len %u\n", what, len,
           static_cast<int>(skb->data - skb->head), static_cast<int>(skb->tail - skb->head),
           static_cast<int>(skb->end - skb->head), skb->len);
    BUG();
}

extern "C" struct sk_buff *alloc_skb(unsigned int size, gfp_t priority) { return new_skb(size, priority); }

extern "C" struct sk_buff *dev_alloc_skb(unsigned int length) {
    sk_buff *skb = new_skb(length + 16, GFP_ATOMIC);
    if (skb) skb_reserve(skb, 16);
    return skb;
}

extern "C" void kfree_skb(struct sk_buff *skb) {
    if (!skb) return;
    if (!kf::kmalloc_is_live(skb, kSkbTag)) {
        kf::printk_line("kfree_skb: skb %p freed twice or never allocated", static_cast<void *>(skb));
        kf::note_memory_error();
        return;
    }
    if (atomic_dec_return(&skb->users) > 0) return;
    g_skbs.fetch_sub(1, std::memory_order_relaxed);
    dst_release(skb->dst);
    if (skb->destructor) skb->destructor(skb);
    skb_shared_info *sh = skb_shinfo(skb);
    if (atomic_dec_return(&sh->dataref) == 0) {
        // the last holder of the data owns the fragment list too
        for (sk_buff *f = sh->frag_list; f;) {
            sk_buff *next = f->next;
            f->next = nullptr;
            kfree_skb(f);
            f = next;
        }
        kfree(skb->head);
    }
    kfree(skb);
}

extern "C" struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t priority) {
    auto *n = static_cast<sk_buff *>(kmalloc(sizeof(sk_buff), priority));
    if (!n) return nullptr;
    memcpy(n, skb, sizeof *n);
    n->next = n->prev = nullptr;
    n->sk = nullptr;
    n->destructor = nullptr;
    atomic_set(&n->users, 1);
    dst_clone(n->dst);
    n->cloned = 1;
    skb->cloned = 1;
    atomic_inc(&skb_shinfo(skb)->dataref);
    track(n);
    return n;
}

extern "C" int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len) {
    if (offset < 0 || len < 0 || static_cast<unsigned>(offset) + static_cast<unsigned>(len) > skb->len) return -EFAULT;
    auto *d = static_cast<unsigned char *>(to);
    unsigned off = static_cast<unsigned>(offset), left = static_cast<unsigned>(len);
    unsigned head = skb_headlen(skb);
    if (off < head) {
        unsigned n = std::min(head - off, left);
        memcpy(d, skb->data + off, n);
        d += n;
        left -= n;
        off = 0;
    } else {
        off -= head;
    }
    for (const sk_buff *f = skb_shinfo(skb)->frag_list; f && left; f = f->next) {
        if (off >= f->len) {
            off -= f->len;
            continue;
        }
        unsigned n = std::min(f->len - off, left);
        memcpy(d, f->data + off, n);
        d += n;
        left -= n;
        off = 0;
    }
    return left ? -EFAULT : 0;
}

// A copy is always linear: a fragment list is joined into its data.
extern "C" struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom,
                                           gfp_t priority) {
    if (newheadroom < 0 || newtailroom < 0) return nullptr;
    sk_buff *n = new_skb(static_cast<unsigned int>(newheadroom) + skb->len + static_cast<unsigned int>(newtailroom),
                         priority);
    if (!n) return nullptr;
    skb_reserve(n, static_cast<unsigned int>(newheadroom));
    skb_copy_bits(skb, 0, skb_put(n, skb->len), static_cast<int>(skb->len));
    copy_header(n, skb);
    // the layer pointers keep their offsets from the data
    if (skb->h.raw) n->h.raw = n->data + (skb->h.raw - skb->data);
    if (skb->nh.raw) n->nh.raw = n->data + (skb->nh.raw - skb->data);
    if (skb->mac.raw) n->mac.raw = n->data + (skb->mac.raw - skb->data);
    return n;
}

extern "C" struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t priority) {
    return skb_copy_expand(skb, skb_headroom(skb), skb_tailroom(skb), priority);
}

void kf::skb_linear_bytes(const struct sk_buff *skb, std::vector<uint8_t> *out) {
    out->resize(skb->len);
    skb_copy_bits(skb, 0, out->data(), static_cast<int>(skb->len));
}

extern "C" size_t kf_skb_live(void) { return g_skbs.load(std::memory_order_relaxed); }
