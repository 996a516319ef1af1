#ifndef KF_ASM_IO_H
#define KF_ASM_IO_H
/* Kernel facade: register windows.  __ioremap returns a cookie address
 * (not plain memory: a direct dereference faults); the accessors below
 * reach the register model registered for the physical window. */
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

void __iomem *__ioremap(unsigned long phys_addr, size_t size, unsigned long flags);
void iounmap(volatile void __iomem *addr);

u8  readb(const volatile void __iomem *addr);
u16 readw(const volatile void __iomem *addr);
u32 readl(const volatile void __iomem *addr);
void writeb(u8 value, volatile void __iomem *addr);
void writew(u16 value, volatile void __iomem *addr);
void writel(u32 value, volatile void __iomem *addr);

void memcpy_fromio(void *to, const volatile void __iomem *from, size_t n);
void memcpy_toio(volatile void __iomem *to, const void *from, size_t n);
void memset_io(volatile void __iomem *to, int c, size_t n);

/* The SoC's accessors for addresses inside its PCI window. */
u8  soc_pci_readb(const volatile void __iomem *addr);
void soc_pci_writeb(u8 value, volatile void __iomem *addr);
u32 soc_pci_readl(const volatile void __iomem *addr);
void soc_pci_writel(u32 value, volatile void __iomem *addr);

#ifdef __cplusplus
}
#endif

#define ioremap(phys, size) __ioremap((phys), (size), 0)
#define ioremap_nocache(phys, size) __ioremap((phys), (size), 0)
#define __raw_readb(a) readb(a)
#define __raw_readl(a) readl(a)
#define __raw_writeb(v, a) writeb((v), (a))
#define __raw_writel(v, a) writel((v), (a))

#endif
