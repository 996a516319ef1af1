#ifndef TESTS_SUPPORT_GWCORE_DOUBLES_H
#define TESTS_SUPPORT_GWCORE_DOUBLES_H
// Doubles of what the web and upgrade code uses of the gateway core and
// the console (main/gw_board.h, console/console_reset.h) and of layer 3's
// state text, until those land: the watchdog switch with a record of its
// calls, the board identity (plain globals a test sets), the boot
// loader's network settings (issued on /dev/bootenv as the gateway core
// does, so a test reads the boot-environment model back), the Q.931 call
// states LAYER3_GetState shows, and reset_gw, which records the reason
// and ends the calling thread (as the real one never returns): call the
// code that may restart the board on a thread of its own.
#include <stdint.h>

#include <string>
#include <vector>

namespace gwcore_test {

// Watchdog enabled, no calls or restarts recorded, board issue 0, MAC
// 00:1f:c2:0a:0b:0c, address 10.10.10.2 (the lab's board), the identity a
// PRI board has after its start ("GTRM", "4.0Vq", "02 APR 2011", board
// kind 1, "PRI(EU)", no system time yet).
void Reset();
bool WatchdogEnabled();
int WatchdogEnables();
int WatchdogDisables();
std::vector<std::string> Resets();

}  // namespace gwcore_test
#endif
