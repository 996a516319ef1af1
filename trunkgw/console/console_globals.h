#ifndef CONSOLE_CONSOLE_GLOBALS_H
#define CONSOLE_CONSOLE_GLOBALS_H
/* The console's globals that other subsystems read.  Each is written by
 * one thread and read by others, hence atomic bytes (pass `.load()` or a
 * cast to printf). */
#include <stdint.h>

#include <atomic>

/* not 0 while the serial console is in maintenance mode (login included);
 * lm_printf stays silent meanwhile */
extern std::atomic<uint8_t> g_InMntMode;
extern std::atomic<uint8_t> tr_l2_Flag;          /* LAPD traces on (L2ENABLE) */
extern std::atomic<uint8_t> tr_l3_Flag;          /* layer-3 traces on (L3ENABLE) */
extern std::atomic<uint8_t> Num_Of_Port;         /* B-channels calls may use, 1..30 */
extern std::atomic<uint8_t> g_Facility_Control;  /* FACILITY requests sent while not 0 */

extern "C" int mnt_IsLogState(void);

#endif
