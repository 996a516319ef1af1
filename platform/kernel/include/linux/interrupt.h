#ifndef KF_LINUX_INTERRUPT_H
#define KF_LINUX_INTERRUPT_H
/* Kernel facade: interrupt lines with 2.6.11 handlers.  A model raises a
 * line with kf_raise_irq; the handlers run with interrupts masked. */
#include <linux/types.h>
#include <linux/kernel.h>
#include <asm/system.h>
#include <linux/spinlock.h>
#include <asm/irq.h>

struct pt_regs;

typedef int irqreturn_t;
#define IRQ_NONE       (0)
#define IRQ_HANDLED    (1)
#define IRQ_RETVAL(x)  ((x) != 0)

#define SA_INTERRUPT     0x20000000
#define SA_SAMPLE_RANDOM 0x10000000
#define SA_SHIRQ         0x04000000

#ifdef __cplusplus
extern "C" {
#endif

typedef irqreturn_t (*kf_irq_handler_t)(int, void *, struct pt_regs *);

int request_irq(unsigned int irq, irqreturn_t (*handler)(int, void *, struct pt_regs *),
                unsigned long irqflags, const char *devname, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
/* Masks the line (nesting) and waits for a handler running elsewhere. */
void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
/* Unmasks; an interrupt raised while masked runs now. */
void enable_irq(unsigned int irq);

int in_interrupt(void);
int in_irq(void);
int in_softirq(void);

/* Tasklets: deferred work in softirq context.  A scheduled tasklet runs
 * once (however often it was scheduled meanwhile) when the processor is
 * next let go with interrupts enabled: at the end of the softirq, masked
 * section or spin lock that scheduled it, or at once when scheduled from
 * plain process context.  tasklet_kill, which may sleep, waits until it
 * is neither scheduled nor running; one still scheduled when its module
 * unloads is a leak. */
struct tasklet_struct {
    struct tasklet_struct *next;
    unsigned long state;        /* TASKLET_STATE_ bits */
    void (*func)(unsigned long);
    unsigned long data;
    int kf_module;              /* the facade's: who scheduled it */
};

#define TASKLET_STATE_SCHED 0
#define TASKLET_STATE_RUN   1

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_schedule(struct tasklet_struct *t);
void tasklet_kill(struct tasklet_struct *t);

#ifdef __cplusplus
}
#endif
#endif
