#ifndef ISDN_COMMON_ISDN_HOOKS_H
#define ISDN_COMMON_ISDN_HOOKS_H
/* Entry points of the stack's upper layers that the runtime's threads and
 * the tick pass call, and call control's entry points that layer 3 calls.
 * Each layer puts its functions into the initialiser in isdn_hooks.cpp; a
 * null entry is skipped (the layer is not there).  Tests replace entries
 * with doubles. */
#include <stdint.h>

struct COM_MAILBOX;

extern "C" {

typedef struct ISDN_HOOKS {
    void (*lapd_init)(void);            /* lapd_main's start (LAPD_Init) */
    void (*lapd_pass)(void);            /* one lapd_main pass, after the download check */
    void (*layer3_init)(void);          /* layer3_main's start */
    void (*layer3_pass)(void);          /* one layer3_main pass, after the download check */
    int (*L3_GetState)(int ch);         /* Q.931 state of call block ch (1-30) */
    uint8_t (*l3cb_state)(int ch);      /* the `state` byte of call block ch (1-30) */
    void (*GBSB_L2RxBCHDataService)(void); /* B-channel data receive */
    /* Call control, in layer3_main: one indication of layer 3 (type = code,
     * ch = block, sub = the block's state; elements only, or len 0), which
     * may issue requests (CALL_SendL3Message) before it returns */
    void (*CALL_ServL3Message)(uint8_t block, COM_MAILBOX *mailbox);
    /* one command record taken off DIDLTOL3Q (ch = block) */
    void (*CALL_VariableCmdProcess)(uint8_t block, COM_MAILBOX *record);
    /* a message for the main control board outside the call rules (layer 3
     * passes the data link's state with channel 255) */
    void (*L3_SendVarMsgToMP)(uint8_t channel, COM_MAILBOX *mailbox);
} ISDN_HOOKS;

extern ISDN_HOOKS g_isdn_hooks;

}  // extern "C"

#endif
