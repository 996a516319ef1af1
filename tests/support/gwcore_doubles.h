#ifndef TESTS_SUPPORT_GWCORE_DOUBLES_H
#define TESTS_SUPPORT_GWCORE_DOUBLES_H
// Doubles of what the web and upgrade code uses of the gateway core and
// the console (main/gw_board.h, console/console_reset.h), until those
// land: the watchdog switch with a record of its calls, the board issue
// and MAC, and reset_gw, which records the reason and ends the calling
// thread (as the real one never returns): call the code that may restart
// the board on a thread of its own.
#include <string>
#include <vector>

namespace gwcore_test {

// Watchdog enabled, no calls or restarts recorded, board issue 0, MAC
// 00:1f:c2:0a:0b:0c.
void Reset();
bool WatchdogEnabled();
int WatchdogEnables();
int WatchdogDisables();
std::vector<std::string> Resets();

}  // namespace gwcore_test
#endif
