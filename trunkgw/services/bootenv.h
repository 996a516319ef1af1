#ifndef SERVICES_BOOTENV_H
#define SERVICES_BOOTENV_H
/* Boot environment and flash sectors (/dev/bootenv). */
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

#ifdef __cplusplus
}
#endif
#endif
