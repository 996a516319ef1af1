#ifndef KF_HOST_H
#define KF_HOST_H
/* Host side of the kernel facade: what the platform boundary, the board
 * image, the hardware models and tests use to drive the "kernel".
 * Module code never includes this file. */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- modules ---- */
typedef int (*kf_init_fn)(void);
typedef void (*kf_exit_fn)(void);
/* Runs the init function; returns its result (0 = loaded). */
int kf_module_load(const char *name, kf_init_fn init, kf_exit_fn exit_fn);
/* -EBUSY while one of the module's devices is open; 0 once unloaded. */
int kf_module_unload(const char *name);
#define KF_LOAD_MODULE(name) \
    kf_module_load(#name, kf_init_##name, kf_exit_##name)
#define KF_DECLARE_MODULE(name) \
    extern "C" int kf_init_##name(void); extern "C" void kf_exit_##name(void)

/* ---- character devices, as the platform boundary reaches them ----
 * Every call returns the driver's result in kernel convention (>= 0, or
 * a negative errno); the boundary turns it into -1/errno. */
typedef struct kf_devfile kf_devfile;
int     kf_dev_open(unsigned major, unsigned minor, unsigned flags, kf_devfile **out);
int     kf_dev_release(kf_devfile *f);
ssize_t kf_dev_read(kf_devfile *f, void *buf, size_t count);
ssize_t kf_dev_write(kf_devfile *f, const void *buf, size_t count);
long    kf_dev_ioctl(kf_devfile *f, unsigned int cmd, unsigned long arg);
int64_t kf_dev_llseek(kf_devfile *f, int64_t off, int whence);
/* Maps len bytes at page offset pgoff; *addr receives the user address. */
int     kf_dev_mmap(kf_devfile *f, void *hint, size_t len, int prot, int flags,
                    int64_t off, void **addr);
int     kf_dev_registered(unsigned major);

/* ---- proc files under /proc/driver, as the boundary reaches them ----
 * name: the path below /proc/driver/ ("relay_stat").  -ENOENT when no
 * module created it. */
typedef struct kf_procfile kf_procfile;
int     kf_proc_open(const char *name, unsigned flags, kf_procfile **out);
ssize_t kf_proc_read(kf_procfile *f, void *buf, size_t count);
ssize_t kf_proc_write(kf_procfile *f, const void *buf, size_t count);
int     kf_proc_release(kf_procfile *f);
/* The entry's mode (file type and permission bits), without opening it;
 * -ENOENT when no module created it. */
int     kf_proc_mode(const char *name, mode_t *mode);

/* ---- /dev/mem: maps the plain memory of a registered register window
 * (the file offset is the physical address) ---- */
#define KF_DEVMEM_MAJOR 1
#define KF_DEVMEM_MINOR 1

/* ---- checks a test asserts on (each is also printk'd when it happens) ----
 * might_sleep: a sleeping call (user copy, GFP_KERNEL, registration,
 * down, wait_event...) made with interrupts masked, in interrupt or
 * softirq context, or holding a spin lock. */
int  kf_might_sleep_violations(void);
/* Spin lock recursion or unlock of a lock not held, irq misuse. */
int  kf_lock_violations(void);
/* kfree of a pointer kmalloc never returned, or twice. */
int  kf_memory_errors(void);
/* What unloaded modules left behind: live allocations, registered
 * devices, proc entries, interrupt handlers, pending timers, scheduled
 * tasklets, threads. */
int  kf_leaks(void);
/* A device model saw its driver break the device's protocol (a buffer
 * handed over without making it coherent, two contexts programming it
 * at once...); what (with the model's name) is printk'd. */
void kf_hw_violation(const char *model, const char *what);
int  kf_hw_violations(void);
void kf_checks_reset(void);

/* ---- modules (continued) ----
 * kf_module_unload returns > 0 when the module was unloaded but left that
 * many resources behind (a leak: also counted in kf_leaks). */
int  kf_module_loaded(const char *name);

/* ---- kmalloc arena (mapped below 4 GiB) ---- */
size_t kf_kmalloc_live(void);           /* live allocations */
/* The nth allocation from now fails (1 = the next); 0 cancels. */
void   kf_kmalloc_fail_nth(unsigned n);
int    kf_kmalloc_owns(const void *p);  /* p inside the arena */
/* [p, p + len) lies inside one live allocation. */
int    kf_kmalloc_span(const void *p, size_t len);
size_t kf_skb_live(void);               /* socket buffers not yet freed */

/* ---- printk ---- */
size_t kf_printk_count(void);
void   kf_printk_clear(void);
/* Whether printk lines are also written to standard error (default 1). */
void   kf_printk_echo(int on);

/* ---- time and threads ----
 * Advances jiffies one tick at a time, running the timers due at each
 * tick (softirq context, in order of expiry) and waking sleepers. */
void     kf_jiffies_advance(unsigned long ticks);
void     kf_jiffies_set(uint32_t value);
uint32_t kf_jiffies_now(void);
/* Board run: a thread advancing jiffies at HZ from CLOCK_MONOTONIC. */
int      kf_tick_start(void);
void     kf_tick_stop(void);
/* Waits until every kernel thread sleeps on a facade event that has not
 * happened (or ended).  0, or -ETIMEDOUT after timeout_ms. */
int      kf_run_threads_until_blocked(int timeout_ms);
int      kf_threads_live(void);
/* The next kernel_thread fails (-EAGAIN), as when no task can be had. */
void     kf_kthread_fail_next(void);

/* ---- the SoC's crypto driver (asm/arch/crypto.h) ----
 * A model provides its engine's descriptor; crypto_query hands it out
 * until it is withdrawn.  -EBUSY while another one is provided. */
struct crypto_desc;
int  kf_crypto_provide(struct crypto_desc *desc);
void kf_crypto_withdraw(void);
/* consistent_sync covered [virt, virt + len) in one call for direction
 * dir (DMA_TO_DEVICE 1, DMA_FROM_DEVICE 2; DMA_BIDIRECTIONAL counts for
 * both) since the last kf_dma_forget. */
int  kf_dma_synced(const void *virt, size_t len, int dir);
void kf_dma_forget(void);

/* ---- time of day ----
 * do_gettimeofday answers the platform's wall clock unless a test sets a
 * virtual one: kf_tod_set fixes it at (sec, usec) and stops it,
 * kf_tod_advance moves it, kf_tod_step lets every read move it on by usec
 * afterwards; kf_tod_real goes back to the platform's clock. */
void     kf_tod_set(long sec, long usec);
void     kf_tod_advance(long usec);
void     kf_tod_step(long usec);
void     kf_tod_real(void);
void     kf_set_soc_diff_time(long seconds);

/* ---- tasks ----
 * A synthetic ARM task of another or this process (tgid), with the user
 * register frame its last kernel entry saved and the bytes of its address
 * space: reads outside the segments fault.  kf_task_end ends it after
 * after_reads more reads of its memory (0: now); it then leaves the task
 * list and its memory reads nothing.  kf_tasks_reset drops them all. */
struct kf_arm_frame {
    uint32_t r[16];         /* r0-r15 (sp r13, lr r14, pc r15) */
    uint32_t cpsr;
};
struct kf_task_segment {
    uint32_t addr;
    const void *data;
    size_t len;
};
int  kf_task_add(int pid, int tgid, const char *comm, const struct kf_arm_frame *regs,
                 const struct kf_task_segment *segs, size_t nsegs);
void kf_task_end(int pid, unsigned after_reads);
void kf_tasks_reset(void);
/* References taken with get_task_struct and not yet put. */
int  kf_task_refs(void);
/* pc_store_offset's answer (8 unless set). */
void kf_set_pc_store_offset(unsigned offset);
/* capable(cap) answers granted (default) or not; kf_capable_reset grants
 * every one again. */
void kf_capable_set(int cap, int granted);
void kf_capable_reset(void);

#ifdef __cplusplus
}

#include <string>
#include <vector>
/* Completed printk lines in order, without the level prefix or line end. */
std::vector<std::string> kf_printk_lines();
namespace kf {
struct PrintkLine {
    int level;          /* 0-7; 4 (KERN_WARNING) when no prefix was given */
    std::string text;
};
std::vector<PrintkLine> printk_records();
}  // namespace kf

/* ---- register windows (hardware models) ----
 * A model registers the physical window it answers; __ioremap and the
 * read/write accessors dispatch to it. */
namespace kf {
/* width is the access size in bytes (1, 2 or 4); off is the byte offset
 * from the window's physical base.  Calls come from any thread. */
struct RegWindow {
    virtual ~RegWindow() = default;
    virtual uint32_t read(uint32_t off, unsigned width) = 0;
    virtual void write(uint32_t off, unsigned width, uint32_t value) = 0;
    /* Plain memory behind the window for /dev/mem mappings, or nullptr. */
    virtual uint8_t *plain() { return nullptr; }
};
}  // namespace kf

extern "C" {
int  kf_register_window(uint32_t phys, uint32_t size, kf::RegWindow *win);
void kf_unregister_window(uint32_t phys);
/* A model asserts its interrupt line: the handler runs now, or at the
 * unmask point when interrupts are masked (once, however often it was
 * raised meanwhile), or when the thread keeping the processor (spin
 * lock, softirq) lets it go.  Never blocks. */
void kf_raise_irq(int irq);
/* Number of handlers installed on the line. */
int  kf_irq_handlers(int irq);
}
#endif

#endif
