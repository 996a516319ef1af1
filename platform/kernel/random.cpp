// The kernel's random pool: the host's, which never blocks once the host
// has booted.  Nothing in a module can take a failure here, so a pool
// that cannot be read stops the process rather than handing out zeros.
#include <errno.h>
#include <stdlib.h>
#include <sys/random.h>

#include <linux/random.h>

extern "C" void get_random_bytes(void *buf, int nbytes) {
    auto *p = static_cast<unsigned char *>(buf);
    size_t left = nbytes > 0 ? size_t(nbytes) : 0;
    while (left) {
        ssize_t n = getrandom(p, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) abort();
        p += n;
        left -= size_t(n);
    }
}
