#ifndef CTRLLINK_PT_SYS_H
#define CTRLLINK_PT_SYS_H
/* Board services the controller link uses: raw frames to a known MAC and
 * the thread-name registry. */
#include "services/netraw.h"
#if __has_include("services/threadname.h")
#include "services/threadname.h"
#else
#include "services/bootenv.h"
#endif
#endif
