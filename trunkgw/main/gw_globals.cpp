// Globals of the gateway core that other subsystems read.
#include "main/gw_mdio.h"

// start-up sets it from the DiffServ keys before any packet goes out
std::atomic<uint8_t> g_ucDSCP{0};
