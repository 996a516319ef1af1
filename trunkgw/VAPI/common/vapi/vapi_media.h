#ifndef VAPI_VAPI_MEDIA_H
#define VAPI_VAPI_MEDIA_H
/* Public functions of a connection's media options and caller ID, the
 * library's debug level and the boot MAC assignment.  Each follows the
 * calling pattern of vapi.h; its checks run connection, device up, then
 * the values, each refusing with its line and code before anything is sent.
 *
 * Addresses and ports are in network order, as the DSP's headers carry
 * them.  A caller-ID text holds at most 246 bytes with its message-type
 * byte (kind non-zero), 247 without.  VAPI_StopCallerId queues like any
 * request: it runs once a running generation has ended.  A codec whose
 * payload type is none (128 or more) is refused until VAPI_SetPayloadType
 * (direction 0 or 2) gives it one. */
#include <stdint.h>

#include "VAPI/common/vapi/vcore.h"

#define VAPI_CID_TEXT_MAX_TYPED 246
#define VAPI_CID_TEXT_MAX_PLAIN 247

extern "C" {

int VAPI_StartCallerId(uint32_t conn, const char *text, uint8_t kind, uint32_t country, SUserRequest *user);
int VAPI_StopCallerId(uint32_t conn, SUserRequest *user);
/* mode 0 off, 1 on, any other off and on again */
int VAPI_EnableCIDDetection(uint32_t conn, uint32_t country, uint8_t mode, SUserRequest *user);

int VAPI_SetConnDestIpUdp(uint32_t conn, uint32_t dest_ip, uint16_t dest_port, SUserRequest *user);
/* the last argument is not read */
int VAPI_SetConnSrcUdp(uint32_t conn, uint16_t src_port, uint32_t unused, SUserRequest *user);
int VAPI_SetCodecType(uint32_t conn, uint32_t codec, SUserRequest *user);
int VAPI_SetPacketInterval(uint32_t conn, uint8_t interval, SUserRequest *user);
/* direction 0 and 2: the connection's table takes the payload type */
int VAPI_SetPayloadType(uint32_t conn, uint32_t codec, uint8_t payload_type, uint32_t direction, SUserRequest *user);
int VAPI_EchoCancellorReset(uint32_t conn, SUserRequest *user);
/* a non-zero extension word sends the extension value, the second word
 * and the final value too */
int VAPI_SendNteEvent(uint32_t conn, uint32_t first_word, uint16_t ext_word, uint16_t ext_value, uint32_t second_word,
                      uint16_t final_value, SUserRequest *user);
int VAPI_SetRtpSsrcHeader(uint32_t conn, uint32_t ssrc, SUserRequest *user);

/* UT_SetDebugLevel; a preset or level above 255 changes nothing.  SUCCESS. */
int VAPI_SetDebugLevel(uint32_t preset, uint32_t level);
int VAPI_AssignBootMAC(uint32_t devid, SUserRequest *user);

}  // extern "C"

#endif
