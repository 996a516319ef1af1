#ifndef KF_ASM_ARCH_EMAC_H
#define KF_ASM_ARCH_EMAC_H
/* The SoC's Ethernet controller (EMAC): its register block and the
 * receive counters its driver keeps at the start of the net_device's
 * private area, u32 words. */
#define EMAC_BASE_PHYS  0x100de000u
#define EMAC_ARCCTRL    0x344       /* ARC control register */

#define EMAC_STAT_RX_PACKETS 0      /* frames received */
#define EMAC_STAT_RX_BYTES   1      /* bytes received, link header included */
#define EMAC_STAT_RX_IP      6      /* frames handed to IP */
#define EMAC_STAT_WORDS      8

#endif
