// /proc/driver files: none until the facade's proc layer is built.
#include <errno.h>

#include "platform/kernel/kf_host.h"

extern "C" int kf_proc_open(const char *, unsigned, kf_procfile **) { return -ENOENT; }
extern "C" ssize_t kf_proc_read(kf_procfile *, void *, size_t) { return -EBADF; }
extern "C" ssize_t kf_proc_write(kf_procfile *, const void *, size_t) { return -EBADF; }
extern "C" int kf_proc_release(kf_procfile *) { return -EBADF; }
