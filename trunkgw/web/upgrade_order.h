#ifndef WEB_UPGRADE_ORDER_H
#define WEB_UPGRADE_ORDER_H
// The upgrade order the gateway core stores in the configuration, as the
// download threads (TFTP and FTP) read and clear it.
#include <string>

namespace upgrade {

constexpr const char kDefaultServer[] = "10.10.10.1";

// A configuration value; "" when the key is missing.
std::string Config(const char *key);
// HCUPIPADDRESS, or the default server when it is missing or empty.
std::string HcupServer();
// UPGRADE "NO", the other four keys emptied, committed.
void ClearOrder();

}  // namespace upgrade
#endif
