#ifndef ISDN_CALLCTL_CALLCTL_H
#define ISDN_CALLCTL_CALLCTL_H
/* Call control towards the main control board: layer 3's indications
 * become events on L3TOMPVARQ, the board's call-control commands arrive
 * on DIDLTOL3Q and become layer-3 requests.
 *
 * Command record on DIDLTOL3Q (T_TMP_MAILBOX, built in the main thread by
 * GTRB_Q931CmdProcess): ch = port + 1, len = n + 4, data = the code, n
 * big-endian, then the n payload bytes (message type, elements). */
#include <stdint.h>

extern "C" {

#define CC_CMD_PAYLOAD_MAX 255 /* n is carried on in one byte */

/* Queues one controller command for layer 3 (main thread): code points at
 * the command code, followed by the two length bytes and n payload bytes.
 * 1 queued; 0 when refused (n 0 or above 255) or the queue is full. */
int GTRB_Q931CmdProcess(uint8_t port, uint16_t n, const uint8_t *code);

}  // extern "C"

#endif
