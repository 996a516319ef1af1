#ifndef ISDN_COMMON_ISDN_SYS_H
#define ISDN_COMMON_ISDN_SYS_H
/* Board services the stack uses: trace lines and the thread-name registry. */
#include "services/print_lines.h"
#include "services/threadname.h"
#endif
