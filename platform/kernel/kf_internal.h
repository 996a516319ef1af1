#ifndef KF_INTERNAL_H
#define KF_INTERNAL_H
// Seams between the facade's own files (never seen by module code).
//
// The one processor: a recursive "cpu" held by masked sections, spin
// lock holders, softirq context (timers), bh-disabled sections and
// interrupt handlers.  Kernel threads and callers of the boundary run
// truly in parallel otherwise.  Lock order: cpu before any facade mutex;
// nothing waits for the cpu while holding a facade mutex.
#include <stddef.h>
#include <stdint.h>

// The facade's own code includes the C++ headers first, then the kernel
// headers, then this file, which drops the kernel macros that clash with
// C++ names.
#undef min
#undef max
#undef current

#include <vector>

struct file_operations;
struct net_device;
struct sk_buff;

namespace kf {

// ---- the processor (context.cpp) ----
int  thread_id();             // facade id of the calling thread, > 0
void cpu_acquire();           // recursive
void cpu_release();           // runs deferred interrupts when letting go
// A thread about to sleep lets the processor go entirely and takes it
// back afterwards, as the scheduler would.
struct CpuHold { int depth; bool irq_off; };
CpuHold cpu_release_all();
void cpu_reacquire(const CpuHold &h);
bool in_atomic_context();     // masked, interrupt/softirq/bh, spin lock held
struct SoftirqScope {         // timer callbacks
    SoftirqScope();
    ~SoftirqScope();
};
void note_lock_violation(const char *what);
int  irq_drop_module(int module);   // handlers a module left installed
bool cpu_held();                    // by the calling thread

// ---- tasklets (tasklet.cpp) ----
// Runs the scheduled tasklets; cpu_release calls it when the processor
// is let go.
void tasklets_run_pending();
int  tasklet_drop_module(int module);

// ---- modules (module.cpp) ----
int  current_module();        // -1 outside module code
struct ModuleScope {
    explicit ModuleScope(int module);
    ~ModuleScope();
    int saved;
};
void module_open(int module, int delta);   // open files pinning the module
void note_memory_error();                   // counted in kf_memory_errors
// What the facade makes of a kmalloc'd object (skbuff.cpp marks its
// buffers), and whether p is a live object so marked.
void kmalloc_set_tag(const void *p, uint32_t tag);
bool kmalloc_is_live(const void *p, uint32_t tag);
void note_leak();

// ---- per-module resources the unload check asks about ----
// Each counts what the module still holds and takes it from the module,
// so a leak is reported once.
constexpr int kOrphan = -2;
size_t kmalloc_disown(int module);
int  chrdev_drop_module(int module);
int  proc_drop_module(int module);
int  timer_drop_module(int module);
int  threads_disown(int module);
int  netdev_drop_module(int module);   // device references not given back
int  notifier_drop_module(int module); // netdevice notifiers left registered
int  nf_drop_module(int module);       // hooks left registered

// ---- networking (netdev.cpp, netfilter.cpp, ipfrag.cpp, route.cpp) ----
struct NetDev;
NetDev *netdev_of(const struct net_device *dev);
// The link layer's reading of a received frame (data at its link
// header): the header pulled, its packet type set; the protocol.
unsigned short eth_type_trans(struct sk_buff *skb, struct net_device *dev);
// The receive path from IP on (data at the network header), in the
// softirq context the caller holds; a KF_RX_ result.
int  ip_rcv(struct sk_buff *skb);
// Counts the thread's nesting in network calls; the outermost end runs
// the packets netif_rx took meanwhile, unless in atomic context.
struct NetCall {
    NetCall();
    ~NetCall();
};
void net_run_backlog_from_tick();
// The EMAC driver's receive counters (lo: its plain statistics); called
// in the receive softirq.
void netdev_count_rx(struct net_device *dev, size_t frame_len, bool to_ip);
void netdev_rx_error(struct net_device *dev);
// A frame a TAP brought in, into the device's capture.
void netdev_capture_rx(struct net_device *dev, const void *frame, size_t len);
// The TAP side (netdev_tap.cpp): whether any device has one, a frame the
// device's driver sends (ignored without a TAP), every TAP detached.
bool tap_attached();
void tap_send(struct net_device *dev, const void *frame, size_t len);
void tap_detach_all();
void netdev_clear_logs();
// Fragment queues, routes and devices back to nothing (kf_net_reset).
void ipfrag_reset();
void route_reset();
void netdev_reset();
void netfilter_reset();
// The joined bytes of a buffer and its fragment list.
void skb_linear_bytes(const struct sk_buff *skb, std::vector<uint8_t> *out);
// RFC 1071 sum over len bytes (an odd last byte padded), folded, not inverted.
uint16_t csum_fold16(const void *data, size_t len);

// ---- printk (printk.cpp) ----
void printk_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- /dev/mem (iomem.cpp) ----
const file_operations *devmem_fops();
int devmem_map(int64_t phys, size_t len, void **addr);

// ---- resetting the counters of kf_checks_reset ----
void checks_reset_context();
void checks_reset_memory();

}  // namespace kf
#endif
