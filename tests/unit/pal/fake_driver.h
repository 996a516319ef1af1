#ifndef TESTS_UNIT_PAL_FAKE_DRIVER_H
#define TESTS_UNIT_PAL_FAKE_DRIVER_H
// A character driver registered with the facade, recording what reaches it.
#include <stddef.h>
#include <stdint.h>

extern "C" {
struct fake_calls {
    int opens, releases;
    const void *buf;       // last read/write pointer
    size_t count;          // last read/write count
    unsigned cmd;          // last ioctl
    unsigned long arg;
    int64_t seek_off;
    int seek_whence;
    unsigned open_flags;
    unsigned minor;
};
extern struct fake_calls fake_seen;
extern long fake_result;  // what read/write/ioctl answer (kernel convention)
int fake_register(unsigned major);
int fake_unregister(unsigned major);
/* /proc/driver/fake_stat: reads "hits N\n" (0 when made), a write of a
 * number sets N. */
int fake_proc_create(void);
void fake_proc_remove(void);
}
#endif
