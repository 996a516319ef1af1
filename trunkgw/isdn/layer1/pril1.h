#ifndef ISDN_LAYER1_PRIL1_H
#define ISDN_LAYER1_PRIL1_H
/* User side of layer 1: the framer programme, the tick pass with the
 * layer-1 poll and the PH_DI debounce (T1), the LEDs, the service switch
 * and the access primitives to /dev/framerdrv. */
#include <stdint.h>

#include <atomic>

#include "framerdrv/peb2256.h"

/* The driver's alarm bits (LED_LOS..LED_CRC4) and the stack's own two. */
#define LED_INUSE 0x20
#define LED_LAPD  0x40

/* Events to the main control board. */
#define IPS_EVT_SERVICE_SWITCH 7
#define IPS_EVT_L1_DOWN        32
#define IPS_EVT_L1_UP          33

#define PRIL1_T1_ID     17 /* T1's timer id */
#define PRIL1_T1_LIMIT  22 /* PH_DI passes on when T1's count exceeds this */

extern "C" {

extern std::atomic<uint32_t> PRIL1_state;
extern uint32_t PRIL1_state_bak;
extern uint8_t T1timer[2]; /* [0] running, [1] ticks counted */
extern uint8_t T2timer[2];
extern uint8_t PriInUseCount;
extern std::atomic<uint8_t> G_led_status;     /* 0 bit = on: LED_INUSE here, LED_LAPD by layer 3 */
extern std::atomic<uint8_t> PRIL1_error_flag;
extern uint8_t L1_LED;
extern uint8_t L3_LED;
extern uint8_t Service_Switch_Value;
extern std::atomic<uint8_t> g_bpri_sync_status; /* 0 layer 1 reported up, 1 down */
extern uint8_t TIME_TICK_100ms;
extern uint8_t bch_cnt;
extern uint8_t Led_time;

/* Access primitives: one system call each on the descriptor framerdrv. */
int PEB_WRITE_BYTE(uint8_t reg, uint8_t value);
int PEB_READ_BYTE(uint8_t code, uint8_t *buffer);
int PEB_TX_DATA_WRITE(uint8_t code, const void *record);

int PEB2256_EnableInterrupt(void);
int PEB2256_FPGAClockSlave(void);
int PEB2256_FPGAClockMaster(void);

void PRIL1_InitPeb2256(void);
void PEB_SetCrc4Check(void);
void PEB_DisableAllInterrupt(void);
void LAYER1_GetState(char *buffer);
void PRIL1_StateGet(char *buffer);
void PRIL1_ServLedControl(uint8_t ch, uint8_t status);

/* Steps of the tick pass. */
void isr2Gtrb(void);
void L1_ServPrimitive(void);
void PRIL2_L1Primitive(uint8_t primitive);
void PRIL2_PutPrimitive(uint8_t primitive);
void PRIL1_SendPrimitive(uint8_t primitive);
void PRIL1_starttimer(uint8_t id);
void PRIL1_CheckValidSignal(void);
int PRIL1_IsTimerExpired(uint8_t id);
void TIME_CheckServiceSwitch(void);

/* Kept for the driver's model of the line; they change nothing the
 * running system reads. */
void PRIL1_CheckL1FaultState(uint8_t who);
void PRIL1_PutPrimitive(uint8_t primitive, uint8_t reason);
void PRIL1_StateChange(uint32_t new_state, uint8_t who);
void PRIL1_TxRAI(uint8_t sw, uint8_t who);
void PRIL1_Init(void);
void SetBchannelLoopBack(void);
void ReSetBchannelLoopBack(void);

}  // extern "C"

#endif
