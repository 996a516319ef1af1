#ifndef ISDN_LAYER3_LAYER3_INTERNAL_H
#define ISDN_LAYER3_LAYER3_INTERNAL_H
/* Shared by the layer-3 sources only. */
#include <stdint.h>

#include <initializer_list>

#include "isdn/layer3/layer3.h"

namespace layer3 {

int ticks(); /* the trace stamp */

/* A block's state; 0 for a number outside the table (the global call). */
uint8_t state(int block);
void set_state(uint8_t block, uint8_t next);

/* The road back to U0 that keeps the call reference bytes: U0, preseize
 * 0, every timer of the block deleted, RelCompWait cleared, the port
 * flagged for destruction; Gateway_Destroy_Channel's result. */
uint8_t idle(uint8_t block);
/* idle, and the call reference cleared: L3_ClearStateNCr. */
uint8_t clear(uint8_t block);

/* Block 0 takes a received message's reference (flag: the received flag
 * bit), so that its answers carry the flag inverted. */
void prepare_answer(bool flag, uint8_t hi, uint8_t lo);

inline void stop(uint8_t block, uint8_t id) { COM_DeleteTimer(&L3_TmrBlk, block, id); }
inline bool running(uint8_t block, uint8_t id) { return COM_IsTimerRunning(&L3_TmrBlk, block, id) != 0; }

/* The message's length as far as the mailbox holds it. */
inline uint32_t length(const COM_MAILBOX *m) { return m->len < COM_MAILBOX_DATA_MAX ? m->len : COM_MAILBOX_DATA_MAX; }

/* Octet k of the element at offset off (k 0 is its identifier), or -1
 * when that octet lies at or past the message's end. */
int ie_octet(const COM_MAILBOX *m, int off, int k);

/* The channel number (& 0x7F) in the last octet of the channel
 * identification at offset off; 0 when that octet is missing. */
uint8_t ie_channel(const COM_MAILBOX *m, int off);

/* Block 1-30 of Q.931 channel c (1-15, 17-31); 0 for any other channel. */
uint8_t block_of_channel(uint8_t c);

/* Elements into a mailbox from data byte 5; len := 5 + their number. */
void put_elements(COM_MAILBOX *m, std::initializer_list<uint8_t> elements);
inline uint8_t cause_octet(uint8_t cause) { return static_cast<uint8_t>(cause | 0x80); }

/* A message of the block built in T_L3_TX_MB with one cause element
 * (08 02 80 c), or a cause with one diagnostic octet (08 03 80 c d). */
void send_cause(uint8_t block, uint8_t msg_type, uint8_t cause);
void send_cause_diag(uint8_t block, uint8_t msg_type, uint8_t cause, uint8_t diag);
/* STATUS with a cause and the block's call state (08 02 80 c 14 01 s). */
void send_status(uint8_t block, uint8_t cause);

}  // namespace layer3

#endif
