#include "console/console_globals.h"

std::atomic<uint8_t> g_InMntMode{0};
std::atomic<uint8_t> tr_l2_Flag{0};
std::atomic<uint8_t> tr_l3_Flag{0};
std::atomic<uint8_t> Num_Of_Port{30};
std::atomic<uint8_t> g_Facility_Control{1};

extern "C" int mnt_IsLogState(void) { return g_InMntMode.load(); }
