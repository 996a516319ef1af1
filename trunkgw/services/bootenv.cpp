// Wrappers of the boot-environment device.  The descriptor is opened on
// first use and kept; a failed open is tried again at the next use.
#include "services/bootenv.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

std::atomic<int> g_fdEnvMan{-1};

extern "C" int env_getEnvFd(void) {
    int fd = g_fdEnvMan.load();
    if (fd >= 0) return fd;
    fd = open("/dev/bootenv", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int expected = -1;
    if (!g_fdEnvMan.compare_exchange_strong(expected, fd)) {
        // another thread opened it meanwhile: keep theirs
        close(fd);
        return expected;
    }
    return fd;
}

extern "C" int getbootenv(char *name, char *value, int index) {
    if (!name || !value) return -1;
    if (index < 0 && index != -1) return -1;
    BootEnvVar var{};
    var.index = index;
    if (index == -1) {
        size_t n = strnlen(name, sizeof var.name);
        if (n >= sizeof var.name) return -1;
        memcpy(var.name, name, n);
    }
    int fd = env_getEnvFd();
    if (fd < 0) return -2;
    if (ioctl(fd, IOCTL_GET_ENV, &var) != 0) return -3;
    var.name[sizeof var.name - 1] = '\0';
    var.value[sizeof var.value - 1] = '\0';
    if (index >= 0) memcpy(name, var.name, strlen(var.name) + 1);
    memcpy(value, var.value, strlen(var.value) + 1);
    return 0;
}

extern "C" int setbootenv(const char *name, const char *value) {
    if (!name || !value || !name[0]) return -1;
    BootEnvVar var{};
    size_t nl = strnlen(name, sizeof var.name), vl = strnlen(value, sizeof var.value);
    if (nl >= sizeof var.name || vl >= sizeof var.value) return -1;
    var.index = -1;
    memcpy(var.name, name, nl);
    memcpy(var.value, value, vl);
    int fd = env_getEnvFd();
    if (fd < 0) return -2;
    return ioctl(fd, IOCTL_SET_ENV, &var) == 0 ? 0 : -3;
}

extern "C" int getflashsectorsize(int offset) {
    int fd = env_getEnvFd();
    if (fd < 0) return -1;
    FlashSectorSize r{offset, 0};
    return ioctl(fd, IOCTL_GET_SECTOR_SIZE, &r) == 0 ? r.size : -2;
}

extern "C" int getflashsectorenv(void) {
    int fd = env_getEnvFd();
    if (fd < 0) return -1;
    int32_t off = 0;
    return ioctl(fd, IOCTL_GET_ENV_SECTOR, &off) == 0 ? off : -2;
}

extern "C" int getflashsectordata(int offset, int size, void *buf) {
    int fd = env_getEnvFd();
    if (fd < 0) return -1;
    FlashSectorIo io{offset, size, buf};
    return ioctl(fd, IOCTL_READ_SECTOR, &io) == 0 ? io.size : -2;
}

extern "C" int setflashsectordata(int offset, int size, const void *buf) {
    int fd = env_getEnvFd();
    if (fd < 0) return -1;
    FlashSectorIo io{offset, size, const_cast<void *>(buf)};
    if (ioctl(fd, IOCTL_WRITE_SECTOR, &io) != 0) return errno > 0 ? -errno : -EIO;
    return io.size;
}

extern "C" int getemacreg(void *buf) {
    if (!buf) return -1;
    int fd = env_getEnvFd();
    if (fd < 0) return -2;
    return ioctl(fd, IOCTL_GET_EMAC_REG, buf) == 0 ? 0 : -3;
}
