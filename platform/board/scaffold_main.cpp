// Stand-in for the program's main() until the gateway core is built.  It
// is not the gateway core: it only exercises what the built subsystems
// can do on the board image (configuration store, boot environment, the
// framer, GPIO and media path devices) and says what it found.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "framerdrv/peb2256.h"
#include "include/netrelayc.h"
#include "services/bootenv.h"
#include "services/config_keys.h"
#include "services/config_store.h"

int main() {
    printf("trunkgw: scaffolding start-up (the gateway core is not built yet)\n");
    int tty = open("/dev/ttyS0", O_WRONLY | O_NOCTTY);
    if (tty >= 0) {
        static const char hello[] = "trunkgw: console on /dev/ttyS0\r\n";
        if (write(tty, hello, sizeof hello - 1) < 0) perror("/dev/ttyS0");
        close(tty);
    }
    int rc = ConfigParamInit();
    char value[128] = "";
    ConfigGetParam(cfgkey::IF0IPADDRESS, value, sizeof value);
    printf("trunkgw: configuration store loaded (%d), %s=\"%s\"\n", rc, cfgkey::IF0IPADDRESS, value);

    char ip[BOOTENV_VALUE_MAX] = "", mask[BOOTENV_VALUE_MAX] = "";
    getbootenv(const_cast<char *>("ipaddr"), ip, -1);
    getbootenv(const_cast<char *>("netmask"), mask, -1);
    printf("trunkgw: boot environment ipaddr=%s netmask=%s\n", ip, mask);

    int fr = open("/dev/framerdrv", O_RDWR);
    int gpio = open("/dev/devgpio", O_RDWR);
    printf("trunkgw: /dev/framerdrv %s, /dev/devgpio %s\n", fr >= 0 ? "open" : "missing",
           gpio >= 0 ? "open" : "missing");
    if (fr >= 0) {
        unsigned char rec[PEB_RX_BCH_RECORD_MAX] = {};
        if (read(fr, rec, PEB_RD_L1_STATE) >= 0)  // the driver answers 0 and fills the byte
            printf("trunkgw: E1 layer 1 in state F%u (the line starts with the board attributes)\n", rec[0]);
        close(fr);
    }
    if (gpio >= 0) close(gpio);

    int relay = open("/dev/netrelayc", O_RDWR | O_NONBLOCK);
    if (relay >= 0) {
        uint32_t len = 0;
        char rev[64] = "";
        if (ioctl(relay, IOCTL_GET_VERSION_LEN, &len) == 0 && len <= sizeof rev &&
            ioctl(relay, IOCTL_GET_VERSION, rev) == 0)
            printf("trunkgw: /dev/netrelayc revision \"%s\"\n", rev);
        close(relay);
    } else {
        perror("trunkgw: /dev/netrelayc");
    }
    printf("trunkgw: no ISDN line, controller link, DSP, media, web or console service runs yet; ending.\n");
    return 0;
}
