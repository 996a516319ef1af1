// Globals of the gateway core that other subsystems read.
#include "main/gw_mdio.h"

// start-up sets it from the DiffServ keys before any packet goes out
std::atomic<uint8_t> g_ucDSCP{0};
// untagged until start-up reads IF0VLANTAG
std::atomic<uint16_t> g_wVlanTag{0xFFFF};
std::atomic<uint8_t> g_oPriorityTag{0};
