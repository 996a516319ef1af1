#include "web/upgrade_order.h"

#include "services/config_keys.h"
#include "services/config_store.h"

namespace upgrade {

std::string Config(const char *key) {
    char buf[CONFIG_TEXT_MAX + 1];
    return ConfigGetParam(key, buf, sizeof buf) == CONFIG_OK ? std::string(buf) : std::string();
}

std::string HcupServer() {
    std::string s = Config(cfgkey::HCUPIPADDRESS);
    return s.empty() ? kDefaultServer : s;
}

void ClearOrder() {
    ConfigSetParam(cfgkey::UPGRADE, "NO");
    ConfigSetParam(cfgkey::UPGR_METHOD, "");
    ConfigSetParam(cfgkey::UPGR_MODE, "");
    ConfigSetParam(cfgkey::UPGR_SERV, "");
    ConfigSetParam(cfgkey::UPGR_FILENAME, "");
    ConfigCommit();
}

}  // namespace upgrade
