/*
 * netrelay: the task trace (IOCTL_GET_TRACE): a text picture of one user
 * task for the console's thread report: its saved user registers, its
 * user stack from the saved SP to the end of that page, and the APCS
 * frame-pointer back-trace.  Every word comes from the task's own address
 * space through a fault-protected read; a read that faults, or a task
 * that ends meanwhile, only shortens the text.
 *
 * The registers and stack of a task can hold keys: only a task of the
 * caller's own process, or a caller allowed to trace any, gets them.
 * Runs in the caller's context, without the relay lock.
 */
#include <linux/kernel.h>
#include <linux/capability.h>
#include <linux/errno.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>

#include "include/netrelayc.h"
#include "netrelay/if_relay.h"

#define IF_TRACE_BUF     16384
#define IF_TRACE_WORDS   1024
#define IF_TRACE_LINE    8
#define IF_BT_LINE       32      /* "[<%08lx>] from [<%08lx>]\n\r" */
#define IF_BT_END        "Back-trace End:\n\r"
/* stmfd sp!, {...} of registers below r10 only (the argument save), >> 10 */
#define IF_STMFD_LOW     0x3A4B40

/* the text being built (never more than cap bytes) and the task it shows */
struct u_text {
    char *buf;
    unsigned len, cap;
    struct task_struct *task;
};

extern "C" {
int u_printk(struct u_text *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int u_backtrace_entry(unsigned long function, unsigned long caller, struct u_text *t);
int u_backtrace(unsigned long fp, int mode, struct u_text *t);
}

extern "C" int u_printk(struct u_text *t, const char *fmt, ...) {
    unsigned room = t->cap - t->len;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(t->buf + t->len, room, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    if ((unsigned)n >= room) n = room ? (int)room - 1 : 0;
    t->len += (unsigned)n;
    return n;
}

extern "C" int u_backtrace_entry(unsigned long function, unsigned long caller, struct u_text *t) {
    return u_printk(t, "[<%08lx>] from [<%08lx>]\n\r", function, caller);
}

/* One word of the task's memory; 0 when the read faults. */
static int if_peek(struct task_struct *task, unsigned long addr, u32 *word) {
    return access_process_vm(task, addr, word, sizeof *word, 0) == (int)sizeof *word;
}

extern "C" int u_backtrace(unsigned long fp, int mode, struct u_text *t) {
    unsigned start = t->len;
    u32 pc, lr, prev, there;
    while (fp) {
        if (mode != USR_MODE && ((fp & 3) || fp < PAGE_OFFSET)) break;
        if (!if_peek(t->task, fp, &pc) || !if_peek(t->task, fp - 4, &lr) || !if_peek(t->task, fp - 12, &prev))
            break;
        /* pc was saved by the frame's stmfd {fp, ip, lr, pc}; before it
         * may come the argument save stmfd {r0-r3}: either way the line
         * names the function's second instruction */
        u32 function = pc - (u32)pc_store_offset();
        if (!if_peek(t->task, (u32)(function - 4), &there)) break;
        if (there >> 10 == IF_STMFD_LOW) function -= 4;
        if (t->cap - t->len < IF_BT_LINE + sizeof IF_BT_END) break;
        u_backtrace_entry(function, lr, t);
        if (!prev || prev <= fp) break;
        fp = prev;
    }
    return (int)(t->len - start);
}

static void if_trace_stack(unsigned long sp, struct u_text *t) {
    u_printk(t, "SP-dump Start:\n\r");
    if (!sp) {
        u_printk(t, " no stack dump\n\r");
    } else {
        unsigned words = (unsigned)((PAGE_SIZE - (sp & (PAGE_SIZE - 1))) / 4), i;
        if (words > IF_TRACE_WORDS) words = IF_TRACE_WORDS;
        for (i = 0; i < words; ++i) {
            u32 w;
            if (!if_peek(t->task, sp + 4 * i, &w)) break;
            u_printk(t, "%08lx ", (unsigned long)w);
            if (i % IF_TRACE_LINE == IF_TRACE_LINE - 1) u_printk(t, "\n\r");
        }
        if (i % IF_TRACE_LINE) u_printk(t, "\n\r");
    }
    u_printk(t, "SP-dump End:\n\r");
}

static void if_trace_text(struct u_text *t) {
    struct task_struct *task = t->task;
    const struct pt_regs *r = get_user_regs(task);
    static const char *const names[16] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7",
                                          "R8", "R9", "R10", "FP", "IP", "SP", "LR", "PC"};
    static const int order[8][2] = {{15, 14}, {13, 12}, {11, 10}, {9, 8}, {7, 6}, {5, 4}, {3, 2}, {1, 0}};
    u_printk(t, "comm:%s\n\r", task->comm);
    for (unsigned i = 0; i < ARRAY_SIZE(order); ++i) {
        int a = order[i][0], b = order[i][1];
        u_printk(t, "%s:%08lx       %s:%08lx\n\r", names[a], (unsigned long)(u32)r->uregs[a], names[b],
                 (unsigned long)(u32)r->uregs[b]);
    }
    if_trace_stack((u32)r->ARM_sp, t);
    u_printk(t, "Back-trace Start:\n\r");
    u_backtrace((u32)r->ARM_fp, (int)(r->ARM_cpsr & MODE_MASK), t);
    u_printk(t, IF_BT_END);
}

extern "C" int if_proc_trace(unsigned long arg) {
    ioc_trace head = {0, 0};
    ioc_trace __user *user = (ioc_trace __user *)arg;
    (void)copy_from_user(&head, user, sizeof head);   /* unreadable: zeros, no such task */
    read_lock(&tasklist_lock);
    struct task_struct *task = find_task_by_pid(head.pid);
    if (task) get_task_struct(task);
    read_unlock(&tasklist_lock);
    if (!task) return -210;
    int rc = 0;
    struct u_text t = {NULL, 0, 0, task};
    if (task->tgid != current->tgid && !capable(CAP_SYS_PTRACE)) {
        rc = -213;
    } else if (head.size < IOC_TRACE_TEXT_MIN) {
        rc = -211;
    } else if (!(t.buf = (char *)kmalloc(IF_TRACE_BUF, GFP_KERNEL))) {
        rc = -212;
    } else {
        t.cap = head.size < IF_TRACE_BUF ? head.size : IF_TRACE_BUF;
        if_trace_text(&t);
        u32 len = t.len;
        if (copy_to_user((u8 __user *)user + sizeof head, t.buf, len) ||
            copy_to_user(&user->size, &len, sizeof len))
            rc = -EFAULT;
        kfree(t.buf);
    }
    put_task_struct(task);
    return rc;
}
