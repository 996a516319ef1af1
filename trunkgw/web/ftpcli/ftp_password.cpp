// The FTP password, a setting of its own: one line in a regular file of
// mode 0600.  It is read afresh for every attempt, so rewriting the file
// changes it; its value is never traced.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/print_lines.h"
#include "web/ftpcli/ftpcli.h"

namespace {

int refuse(const char *why) {
    mt_printf("FTP password file %s refused: %s\r\n", FTP_PASSWORD_FILE, why);
    return -1;
}

}  // namespace

extern "C" int _FTPGetPassword(char *out) {
    out[0] = '\0';
    // non-blocking: a FIFO in its place cannot stop the client; the type
    // is checked on this very descriptor
    int fd = open(FTP_PASSWORD_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return refuse(errno == ELOOP ? "a symbolic link" : "cannot be opened");
        mt_printf("FTP warning: no password file %s, the default FTP password is in use\r\n", FTP_PASSWORD_FILE);
        memcpy(out, FTP_DEFAULT_PASSWORD, sizeof FTP_DEFAULT_PASSWORD);
        return 0;
    }
    struct stat st;
    char buf[FTP_PASSWORD_MAX + 3];
    ssize_t n = -1;
    const char *why = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if ((st.st_mode & 07777) != 0600) {
        why = "its mode is not 0600";
    } else {
        n = read(fd, buf, sizeof buf);
        if (n < 0) why = "cannot be read";
    }
    close(fd);
    if (why) return refuse(why);
    size_t len = static_cast<size_t>(n);
    if (len && buf[len - 1] == '\n') --len;
    if (len && buf[len - 1] == '\r') --len;
    if (memchr(buf, '\n', len) || memchr(buf, '\r', len) || memchr(buf, '\0', len)) return refuse("not one line");
    if (len > FTP_PASSWORD_MAX) return refuse("too long");
    memcpy(out, buf, len);
    out[len] = '\0';
    explicit_bzero(buf, sizeof buf);
    return 1;
}
