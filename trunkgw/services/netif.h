#ifndef SERVICES_NETIF_H
#define SERVICES_NETIF_H
/* Interfaces, routes, VLAN tagging, kernel IP settings and the Ethernet
 * PHY (through the gateway core's MDIO access). */
#include <net/route.h>
#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int getarpentry(int iface, uint32_t ip, uint8_t *mac);
uint32_t getbcastaddress(uint32_t ip, uint32_t mask);
struct sockaddr_in *set_sockaddr(struct sockaddr_in *addr, uint32_t ip, uint16_t port);
int enableemac(void);

/* Addresses in host order.  dst, gateway, mask of add_route likewise. */
int route(int iface, uint32_t ip, uint32_t mask);
int add_route(int fd, const char *ifname, uint32_t dst, uint32_t gateway, uint32_t mask);
/* rt->rt_dev must point at GET_ROUTE_DEV_SIZE bytes for the name. */
#define GET_ROUTE_DEV_SIZE 16
int get_route(int n, struct rtentry *rt);
int del_route(int fd, const struct rtentry *rt);
int routedelete(int iface, uint32_t ip, uint32_t mask);
typedef int (*routeprint_fn)(const char *fmt, ...);
int routeprint(routeprint_fn print);
int ifconfig(int iface, uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t *mac);

int setvlantag(int iface, int priority, int vid);
int resetvlantag(int iface);
int setipoptions(int ignored, int ttl);
int setigmpversion(int ignored, int version);

/* PHY (IEEE 802.3 clause 22) */
int getphyregister(int sel, int reg);
int setphyregister(int sel, int reg, int value);
int getlinkstatus(int sel);
int downlinkphy(int sel);
int uplinkphy(int sel);
int getlinkpowerdown(int sel);
int getphylink(int sel, int *fullduplex, int *speed100, int *link);
int setphylink(int sel, int full, int fast);
int miiautonego(int sel, int *full, int *fast);

/* A PHY that never answers: every MDIO read gives this. */
#define PHY_NO_ANSWER 0xFFFF
#define PHY_MDIO_TIMEOUT 255
/* -4: the PHY does not answer; -5: a bounded wait ran out. */
#define PHY_ERR_NO_PHY  (-4)
#define PHY_ERR_TIMEOUT (-5)
/* Bounds of the PHY waits, in 10 ms polls. */
#define PHY_RESET_POLLS 50
#define PHY_LINK_POLLS  500
#define PHY_STATUS_POLLS 300

/* The sleep of the PHY waits (usleep by default); tests inject their own. */
typedef void (*phy_sleep_fn)(unsigned ms);
void phy_set_sleep(phy_sleep_fn fn);

#ifdef __cplusplus
}
#endif
#endif
