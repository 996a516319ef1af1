// The boot loader's server address for fixed addressing: a setting, read
// here alone (the web pages and the console's IP dialogue store it).
#include <arpa/inet.h>

#include "main/gw_board.h"
#include "services/config_keys.h"
#include "services/config_store.h"
#include "services/print_lines.h"

extern "C" uint32_t BootServerFixedAddress(void) {
    char text[CONFIG_TEXT_MAX + 2] = "0.0.0.0";  // the store wants room beyond the NUL
    ConfigGetParam(cfgkey::BOOTSERVER_FIXED, text, sizeof text);
    struct in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) {
        mt_printf("%s [%s] is no address, none used\r\n", cfgkey::BOOTSERVER_FIXED, text);
        return 0;
    }
    return a.s_addr;
}
