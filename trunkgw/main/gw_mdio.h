#ifndef MAIN_GW_MDIO_H
#define MAIN_GW_MDIO_H
/* The gateway core's access to the Ethernet PHY through the voice
 * processor's MDIO master, and the marks of the board's own packets:
 * DiffServ code point, VLAN tag and priority. */
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>

/* DiffServ code point (0-63) of the board's own packets; the IP type of
 * service is this value shifted left by 2.  Written by the main thread,
 * read by the DSP library and the raw senders. */
extern std::atomic<uint8_t> g_ucDSCP;
/* VLAN id of the board's own Ethernet frames, 0xFFFF untagged; and the
 * 802.1Q priority of tagged frames (3 bits used).  Written by the main
 * thread, read by the DSP library's Ethernet header builder. */
extern std::atomic<uint16_t> g_wVlanTag;
extern std::atomic<uint8_t> g_oPriorityTag;

extern "C" {
#endif

/* Register reg (0-31) of the PHY at MDIO address phy (0-31); 255 when the
 * voice processor does not answer within 2000 ms. */
unsigned short vapi_readRegMDII(unsigned char phy, unsigned char reg);
/* Writes value into register reg; the pass-through command's result. */
int vapi_writeRegMDII(unsigned char phy, unsigned char reg, unsigned short value);

#ifdef __cplusplus
}
#endif
#endif
