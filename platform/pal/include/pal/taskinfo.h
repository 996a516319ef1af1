#ifndef PAL_TASKINFO_H
#define PAL_TASKINFO_H
/* The board Ethernet driver's private requests as the platform answers
 * them: the thread-name registry (SIOCPRIV_TASKINFO), the time difference
 * (SIOCPRIV_SET_TIMEDIFF) and the 802.1Q tag word (SIOCPRIV_SET_VLAN,
 * SIOCPRIV_CLEAR_VLAN), recorded as the driver would get them. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the four handlers with pal_register_priv_ioctl; 0 or -1. */
int pal_taskinfo_install(void);
/* The handler itself (request, struct ifreq *), libc convention. */
int pal_taskinfo_ioctl(int fd, unsigned long request, void *arg);

/* Observers for tests and the console model. */
size_t pal_threadname_count(void);
/* Entry i: 0 and its ids/name (name_room bytes, NUL-terminated), or -1. */
int pal_threadname_entry(size_t i, uint32_t *pid, uint32_t *tid, char *name, size_t name_room);
int32_t pal_timediff(void);
/* 1 and the tag word while ifname is tagged, 0 untagged, -1 never set. */
int pal_vlan_word(const char *ifname, uint32_t *word);
/* Copies the last revision text (NUL-terminated) into buf. */
void pal_revision(char *buf, size_t room);
void pal_taskinfo_reset(void);

#ifdef __cplusplus
}
#endif
#endif
