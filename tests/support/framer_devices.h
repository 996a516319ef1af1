#ifndef TESTS_SUPPORT_FRAMER_DEVICES_H
#define TESTS_SUPPORT_FRAMER_DEVICES_H
// The stack's descriptors of /dev/framerdrv and /dev/devgpio, opened as the
// gateway core's start-up opens them (read-write, non-blocking) on whatever
// driver is registered: framerdrv loaded into the facade, or a fake.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "framerdrv/peb2256.h"
#include "isdn/common/isdn_gw.h"

namespace tg_test {

// True when both opened.
inline bool open_framer_devices() {
    framerdrv = open("/dev/framerdrv", O_RDWR | O_NONBLOCK);
    devgpio = open("/dev/devgpio", O_RDWR | O_NONBLOCK);
    return framerdrv >= 0 && devgpio >= 0;
}

// The start-up's GPIO requests after the open: lines on, peripheral reset pulse.
inline void start_board_gpio() {
    ioctl(devgpio, GPIO_EN_REG, 0);
    ioctl(devgpio, GPIO_PP_RESET, 0);
    ioctl(devgpio, GPIO_PP_SET, 0);
}

inline void close_framer_devices() {
    close(framerdrv);
    close(devgpio);
    framerdrv = devgpio = -1;
}

}  // namespace tg_test

#endif
