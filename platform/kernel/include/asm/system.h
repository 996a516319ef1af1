#ifndef KF_ASM_SYSTEM_H
#define KF_ASM_SYSTEM_H
/* Kernel facade: the interrupt mask of the one processor.
 *
 * Masking interrupts takes the facade's processor: no interrupt handler,
 * timer, softirq or other masked section runs until the mask is lifted;
 * an interrupt raised meanwhile runs at the unmask point. */
#include <linux/types.h>
#include <linux/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

unsigned long kf_local_irq_save(void);
void kf_local_irq_restore(unsigned long flags);
void local_irq_disable(void);
void local_irq_enable(void);
int irqs_disabled(void);

#ifdef __cplusplus
}
#endif

#define local_irq_save(flags)    do { (flags) = kf_local_irq_save(); } while (0)
#define local_irq_restore(flags) kf_local_irq_restore(flags)
#define local_save_flags(flags)  do { (flags) = (unsigned long)irqs_disabled(); } while (0)
#define cli()                    local_irq_disable()
#define sti()                    local_irq_enable()

#define mb()  __sync_synchronize()
#define rmb() __sync_synchronize()
#define wmb() __sync_synchronize()
#define smp_mb()  mb()
#define smp_rmb() rmb()
#define smp_wmb() wmb()

#endif
