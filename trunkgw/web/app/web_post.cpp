// Form posts: each field in order, then one commit.
//
// Addresses for the boot loader must be dotted IPv4 addresses it can use
// (not the all-ones one): a bad one is neither stored nor written to the
// boot environment, and the walk goes on.  Passwords are never traced.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "console/console_reset.h"
#include "main/gw_board.h"
#include "services/bootenv.h"
#include "services/config_keys.h"
#include "services/config_store.h"
#include "services/print_lines.h"
#include "web/app/web_app.h"
#include "web/app/web_pages.h"

namespace {

constexpr char kMask[] = "********";

// The boot variable each network key is mirrored into, and its trace.
const struct {
    const char *key, *bootvar, *trace;
} kNetKeys[] = {{cfgkey::IF0IPADDRESS, "ipaddr", "ipaddr : %s \n"},
                {cfgkey::IF0IPGATEWAY, "gatewayip", "gatewayip : %s \n"},
                {cfgkey::IF0IPNETMASK, "netmask", "netmask : %s \n"}};

bool Secret(const char *name) { return !strcmp(name, "NEWPASSWORD") || !strcmp(name, ".PASSWORD"); }

// What the store takes: shorter than 100 characters.
bool Storable(const char *value) { return strlen(value) <= CONFIG_TEXT_MAX; }

bool UsableAddress(const char *text) {
    struct in_addr a;
    return inet_pton(AF_INET, text, &a) == 1 && a.s_addr != INADDR_NONE;
}

void Store(const char *name, const char *value) {
    const int rc = ConfigSetParam(name, value);
    if (rc != CONFIG_OK) mt_printf("DefaultWebPostCallback [%s] not stored (%d)\r\n", name, rc);
}

void NetKey(const char *name, const char *value, const char *bootvar, const char *trace) {
    if (!Storable(value) || !UsableAddress(value)) {
        mt_printf("DefaultWebPostCallback [%s] is not a usable address, ignored\r\n", name);
        return;
    }
    Store(name, value);
    setbootenv(bootvar, value);
    mt_printf(trace, value);
}

void Dhcp(const char *value) {
    Store(cfgkey::IF0DHCP, value);
    if (!Storable(value)) return;
    if (!strcmp(value, "DHCP")) {
        SetLocalNetwork(0, 0, 0);
        SetLocalServerIP(0);
    } else {
        SetLocalServerIP(BootServerFixedAddress());
    }
}

[[noreturn]] void Reset() {
    Store(cfgkey::UPGRADE, "NO");
    ConfigCommit();
    WatchdogEnable();
    reset_gw("Web Reset Button");
}

int NewPassword(const char *value) {
    if (value[0]) {
        if (WebPasswordStore(value) != 0) {
            mt_printf("DefaultWebPostCallback web password not stored\r\n");
            return 0;
        }
        ConfigCommit();
        return HTTP_POST_AUTH_ON;
    }
    ConfigSetParam(cfgkey::PWVAL, "");
    ConfigCommit();
    return HTTP_POST_AUTH_OFF;
}

// Without a web password there is nobody to log in as.
bool Login(const HttpSocket *s, const char *typed) {
    char pw[webapp::kConfigRoom];
    if (ConfigGetParam(cfgkey::PWVAL, pw, sizeof pw) != CONFIG_OK || !pw[0]) return false;
    if (webapp::CheckPeerPassword(s->dwPeerAddress, typed)) return true;
    mt_printf("password did not match\r\n");
    return false;
}

}  // namespace

extern "C" int DefaultWebPostCallback(HttpSocket *s, HttpPostVars *vars) {
    snprintf(vars->achRedirectPage, sizeof vars->achRedirectPage, "%s", g_chDefaultPage);
    int result = 0;
    for (int i = 0; i < vars->iNumVars; ++i) {
        const char *name = vars->axVars[i].pchName;
        const char *value = vars->axVars[i].pchValue;
        mt_printf("DefaultWebPostCallback [%s]=>%s\r\n", name, Secret(name) && value[0] ? kMask : value);
        if (!strcmp(name, "REDIRECT") || !strcmp(name, ".REDIRECT")) {
            snprintf(vars->achRedirectPage, sizeof vars->achRedirectPage, "%s", value);
        } else if (!strcmp(name, "NEWPASSWORD")) {
            result = NewPassword(value);
            break;
        } else if (!strcmp(name, ".PASSWORD")) {
            if (Login(s, value)) result = HTTP_POST_AUTHENTICATE;
        } else if (!strcmp(name, "RESET")) {
            Reset();
        } else if (!strcmp(name, "LOGVIEW")) {
            printf("LOGVIEW \r\n");
            result = LogView(s, vars);
            break;
        } else if (!strcmp(name, cfgkey::IF0DHCP)) {
            Dhcp(value);
        } else {
            bool net = false;
            for (const auto &k : kNetKeys)
                if (!strcmp(name, k.key)) {
                    NetKey(name, value, k.bootvar, k.trace);
                    net = true;
                }
            if (!net) Store(name, value);
        }
    }
    ConfigCommit();
    return result;
}
