#ifndef ISDN_COMMON_ISDN_HOOKS_H
#define ISDN_COMMON_ISDN_HOOKS_H
/* Entry points of the stack's upper layers that the runtime's threads and
 * the tick pass call.  Each layer puts its functions into the initialiser
 * in isdn_hooks.cpp; a null entry is skipped (the layer is not there).
 * Tests replace entries with doubles. */
#include <stdint.h>

extern "C" {

typedef struct ISDN_HOOKS {
    void (*lapd_init)(void);            /* lapd_main's start (LAPD_Init) */
    void (*lapd_pass)(void);            /* one lapd_main pass, after the download check */
    void (*layer3_init)(void);          /* layer3_main's start */
    void (*layer3_pass)(void);          /* one layer3_main pass, after the download check */
    int (*L3_GetState)(int ch);         /* Q.931 state of call block ch (1-30) */
    uint8_t (*l3cb_state)(int ch);      /* the `state` byte of call block ch (1-30) */
    void (*GBSB_L2RxBCHDataService)(void); /* B-channel data receive */
} ISDN_HOOKS;

extern ISDN_HOOKS g_isdn_hooks;

}  // extern "C"

#endif
