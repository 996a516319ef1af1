#ifndef KF_ASM_HARDWARE_H
#define KF_ASM_HARDWARE_H
/* Kernel facade: the fixed I/O mapping of the SoC's peripherals.
 * IO_ADDRESS(phys) is the kernel address of a register, for readl and
 * friends; like __ioremap it reaches the model answering that window. */
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif
unsigned long kf_io_address(unsigned long phys);
#ifdef __cplusplus
}
#endif

#define IO_ADDRESS(x) kf_io_address(x)

#endif
