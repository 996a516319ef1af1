#ifndef CTRLLINK_PT_SYS_H
#define CTRLLINK_PT_SYS_H
/* Board services the controller link uses: raw frames to a known MAC and
 * the thread-name registry. */
#include "services/netraw.h"
#include "services/threadname.h"
#endif
