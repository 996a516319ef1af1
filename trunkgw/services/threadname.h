#ifndef SERVICES_THREADNAME_H
#define SERVICES_THREADNAME_H
/* The thread-name registry and the other private requests of the board's
 * Ethernet driver (SIOCPRIV_TASKINFO, SIOCPRIV_SET_TIMEDIFF). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Thread ids are the kernel's thread ids (gettid()), 32 bits as the
 * registry's record holds them.  setthreadname stores the calling
 * thread's kernel id as both its process id and its thread id: on the
 * board every thread had a process id of its own, and this is the number
 * "pid=" of the console's thread list shows (the id ps -L and
 * /proc/<pid>/task/ show). */
int setthreadname(const char *name);
int delthreadname(uint32_t tid);
int getthreadname(uint32_t *id, char *name, uint32_t *len);
int setrevision(const char *text);
int settimedifference(int32_t value);

#ifdef __cplusplus
}
#endif
#endif
