#ifndef KF_ASM_IRQ_H
#define KF_ASM_IRQ_H
/* Kernel facade: interrupt numbers of the SoC. */
#define NR_IRQS 64
#endif
