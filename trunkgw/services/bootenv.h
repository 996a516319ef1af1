#ifndef SERVICES_BOOTENV_H
#define SERVICES_BOOTENV_H
/* Boot environment and flash sectors (/dev/bootenv), and the thread-name
 * registry and private requests of the board's Ethernet driver. */
#include <stddef.h>
#include <stdint.h>

#include "include/bootenv_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

int env_getEnvFd(void);
/* index -1: look name up; n >= 0: the n-th variable, its name written back
 * into name (BOOTENV_NAME_MAX bytes).  value: room for BOOTENV_VALUE_MAX
 * bytes, whatever the variable.  A name that would not fit is refused. */
int getbootenv(char *name, char *value, int index);
int setbootenv(const char *name, const char *value);
int getflashsectorsize(int offset);
int getflashsectorenv(void);
int getflashsectordata(int offset, int size, void *buf);
int setflashsectordata(int offset, int size, const void *buf);
/* buf: at least BOOTENV_EMAC_REG_SIZE (4) bytes. */
int getemacreg(void *buf);

/* Sub-commands of SIOCPRIV_TASKINFO (interface request byte 16). */
#define TASKINFO_SET_NAME     0
#define TASKINFO_DEL_NAME     1
#define TASKINFO_GET_NAME     2
#define TASKINFO_SET_REVISION 3
#define TASKINFO_NAME_MAX     256

/* Data block of the name requests. */
typedef struct ThreadNameEntry {
    uint32_t pid;
    uint32_t tid;
    char name[TASKINFO_NAME_MAX];
} ThreadNameEntry;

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
static_assert(sizeof(ThreadNameEntry) == 264, "ThreadNameEntry is 264 bytes");
#endif
#endif
