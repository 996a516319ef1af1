/*
 * netrelay: the proxies' frame: their start at module load and release at
 * unload, and the thread that expires sessions and cache entries once a
 * second, woken by a kernel timer.
 *
 * The packet paths, the commands and the expiry pass all hold interrupts
 * masked while they use the tables, which is all the locking the one
 * processor needs.  The end of the thread is a handshake on k_exit: the
 * closer asks (1) and sleeps on a wait queue until the thread answers (2)
 * after its last pass; only then are the tables released.
 */
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/timer.h>
#include <linux/wait.h>
#include <asm/semaphore.h>
#include <asm/system.h>

#include "netrelay/proxy.h"

extern "C" {
struct prx_sipval *_cid, *_ftag, *_ttag;
struct prx_cseq *_cseq;
struct frg_buf _prx_frg_buf;
}

#define PRX_CSEQ_BUF 32

static int k_exit;                          /* 0 running, 1 end asked, 2 ended */
static int k_pid;
static struct semaphore event_semaphore;
static struct timer_list _timer;
static DECLARE_WAIT_QUEUE_HEAD(k_exit_wq);

/* k_exit crosses threads: every access is a real load or store */
static inline int exit_state(void) { return __atomic_load_n(&k_exit, __ATOMIC_ACQUIRE); }
static inline void exit_set(int v) { __atomic_store_n(&k_exit, v, __ATOMIC_RELEASE); }

static void scan_buffers_free(void) {
    kfree(_cid);
    kfree(_ftag);
    kfree(_ttag);
    kfree(_cseq);
    _cid = _ftag = _ttag = NULL;
    _cseq = NULL;
}

static int scan_buffers_alloc(void) {
    _cid = (struct prx_sipval *)kmalloc(PRX_SCANBUF_SIZE, GFP_KERNEL);
    _ftag = (struct prx_sipval *)kmalloc(PRX_SCANBUF_SIZE, GFP_KERNEL);
    _ttag = (struct prx_sipval *)kmalloc(PRX_SCANBUF_SIZE, GFP_KERNEL);
    _cseq = (struct prx_cseq *)kmalloc(PRX_CSEQ_BUF, GFP_KERNEL);
    if (_cid && _ftag && _ttag && _cseq) return 0;
    scan_buffers_free();
    return -1;
}

static void event_timer(unsigned long) {
    if (mod_timer(&_timer, jiffies + PRX_HZ)) printk(" ---- mod_timer: error\n");
    up(&event_semaphore);
}

/* One expiry pass, masked: the cache, then each server's sessions. */
static void expiry_pass(void) {
    unsigned long flags;
    local_irq_save(flags);
    prx_close_hwaddr();
    struct prx_sigsvr *svr;
    for (int i = 0; (svr = prx_sigsvr_index(i)) != NULL; i++) {
        if (svr->flags & PRX_SVR_H323)
            prx_close_tcpses(svr);
        else
            prx_close_sipses(svr);
    }
    local_irq_restore(flags);
}

static int event_thread(void *) {
    daemonize("prx_event");
    printk(" :: kernel thread, entry\n");
    while (!signal_pending(current)) {
        (void)down_interruptible(&event_semaphore);
        expiry_pass();
        if (exit_state()) break;
    }
    frg_free_buf(&_prx_frg_buf);
    printk(" :: kernel thread, exit\n");
    exit_set(2);
    wake_up(&k_exit_wq);
    return 0;
}

/* Every TCP session, then every table; interrupts masked. */
static void tables_release(void) {
    if (_proxy_tcpunknown) {
        struct prx_tcpses *s;
        while ((s = prx_tcpses_index(0)) != NULL) prx_tcpses_retire(s);
    }
    prx_sigsvr_release(-1);
    prx_medcli_release();
    prx_sigcap_release(-1);
    prx_sigfwd_release(-1);
    prx_medhw_release();
    kfree(_proxy_tcpunknown);
    _proxy_tcpunknown = NULL;
}

static void thread_stop(void) {
    exit_set(1);
    del_timer_sync(&_timer);
    up(&event_semaphore);
    wait_event(k_exit_wq, exit_state() == 2);
}

extern "C" {

int proxy_open(void) {
    unsigned long flags;
    local_irq_save(flags);
    prx_tables_init();
    prx_regacl_clear();
    local_irq_restore(flags);
    if (scan_buffers_alloc()) return -1;
    memset(&_prx_frg_buf, 0, sizeof(_prx_frg_buf));

    sema_init(&event_semaphore, 0);
    exit_set(0);
    init_timer(&_timer);
    _timer.function = event_timer;
    _timer.data = 0;
    k_pid = kernel_thread(event_thread, NULL, CLONE_KERNEL);
    if (k_pid <= 0) {
        scan_buffers_free();
        return -1;
    }
    printk(" --- k_pid=%d\n", k_pid);
    event_timer(0);
    if (proc_create_file()) {
        thread_stop();
        scan_buffers_free();
        return -1;
    }
    return 0;
}

int proxy_close(void) {
    /* removal may sleep: before the tables go, outside the mask */
    proc_remove_file();
    thread_stop();
    unsigned long flags;
    local_irq_save(flags);
    scan_buffers_free();
    tables_release();
    local_irq_restore(flags);
    prx_text_release();
    return 0;
}

}  /* extern "C" */
