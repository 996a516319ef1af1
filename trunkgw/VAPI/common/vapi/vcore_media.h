#ifndef VAPI_VCORE_MEDIA_H
#define VAPI_VCORE_MEDIA_H
/* The media-option and caller-ID machines of a connection: caller-ID
 * generation, its end and detection, the connection's UDP endpoints,
 * codec, packet interval, payload types, the echo canceller's reset,
 * named telephone events and the RTP SSRC.  Handler convention: vcore.h.
 *
 * Caller-ID generation waits, after the message's answer, for the DSP's
 * report that the generation ended (class 2, type 3, 0x803D): the
 * response timer is armed again for it, so a report that never comes ends
 * the request with VAPI_ERR_TIMEOUT.  The receive side hands the report to
 * the request only while it waits for it (VCORE_AwaitsCallerIdEnd). */
#include <stddef.h>
#include <stdint.h>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/vcore.h"

/* selector of SIpUdpInput */
enum { eUDP_SOURCE = 0, eUDP_DESTINATION = 1 };

/* VAPI_SetConnDestIpUdp, VAPI_SetConnSrcUdp: address and ports in network
 * order, as the 0x9000 header carries them */
struct SIpUdpInput {
    uint32_t uiDestIpAddr;
    uint16_t usDestUdpPort;
    uint16_t usSrcUdpPort;
    uint8_t ucSelector;
};

/* VAPI_SetPayloadType: direction 0 and 2 send 0x802B, 1 and 2 0x802D */
struct SPayloadTypeInput {
    uint32_t uiCodec;
    uint16_t usCoding;                /* the codec's DSP coding value */
    uint8_t ucPayloadType;
    uint8_t ucDirection;
};

/* VAPI_SendNteEvent's arguments in order; a non-zero extension word sends
 * the extension value, the second word and the final value too */
struct SNteInput {
    uint32_t uiFirstWord;
    uint16_t usExtWord;
    uint16_t usExtValue;
    uint32_t uiSecondWord;
    uint16_t usFinalValue;
};

/* VCORE_SetCodecType's scratch (the request's current message) */
struct SCodecChange {
    uint32_t bApplied;
    uint32_t uiSavedPT;
    int32_t iSavedError;
};

/* an interval a VCEOPT can carry, ms */
#define VCORE_PKT_INTERVAL_MIN 5
#define VCORE_PKT_INTERVAL_MAX 200

extern "C" {

int32_t VCORE_StartCallerId(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_StopCallerId(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_EnableCIDDetection(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetSrcDestConIpUdp(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetCodecType(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetPacketInterval(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetPayloadType(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_EchoCancellorReset(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SendNte(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetRtpSsrcHeader(SVapiChnl *chnl, SGtlMsg *msg);

/* Releases a caller-ID generation block with its alert-tone copy. */
void VCORE_ReleaseCallerIdInput(void *input);
/* True while chnl's front request is a caller-ID generation waiting for
 * its end report (read under the queue lock). */
bool VCORE_AwaitsCallerIdEnd(SVapiChnl *chnl);

}  // extern "C"

#endif
