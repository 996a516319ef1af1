#ifndef VAPI_VAPI_H
#define VAPI_VAPI_H
/* The DSP control library's public frame: start and close, devices, event
 * callbacks, the version and the frame counters, boot and core dump.
 *
 * Every public request function follows one pattern (vapi_call.h): the
 * library check, its own argument checks, a request record on the target
 * channel, then blocking (no descriptor, or no callback: the call waits
 * and returns the final status) or asynchronous (VAPI_ERR_PENDING and a
 * completion callback in the receive or timer thread; SUCCESS and no
 * callback when the request ended inside the call; a refusal or a failed
 * first state: that code, no callback).
 *
 * VAPI_Init and VAPI_Close run while no other thread uses the library.  A
 * caller blocked in a request of a device that another thread closes gets
 * VAPI_ERR_DEVICE_NOT_UP. */
#include <stdint.h>

#include <atomic>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/vcore.h"
#include "VAPI/common/vapi/vcore_features.h"

#define VAPI_VERSION_TEXT "VAPI Library Release 2.3.2, API Version 3.1"

extern "C" {

extern std::atomic<uint32_t> bVapiInitialized_g;
extern const char gstrCurrentVer[];

int VAPI_Init(void);
/* Closes every open device and the library; the transport shutdown's result. */
int VAPI_Close(void);
const char *VAPI_GetVersion(void);
/* Zeroes the counters; makes their lock once.  The lock. */
SSem *VAPI_InitStatisticsCounters(void);
void VAPI_PrintStatistics(void);
/* level 0 connection, 1 device (and its supervisor channel), 2 library-wide */
int VAPI_RegisterEventCallback(uint32_t id, uint8_t level, PFNEventCallback callback);
int VAPI_OpenDevice(uint32_t devid, PFNEventCallback callback);
/* mode 0 only; any other leaves the device closing */
int VAPI_CloseDevice(uint32_t devid, uint32_t mode);
int APPITF_CloseDevice(SVapiDev *dev, uint32_t mode);
/* The image is copied. */
int VAPI_BootDevice(uint32_t devid, const void *image, uint32_t size, SUserRequest *user);
/* Always blocking: reads area `area` from `offset` into the buffer, adds
 * the bytes read to *bytes_read, sets *end to 1 at the area's end. */
int VAPI_GetCoreDump(uint32_t devid, uint8_t area, uint8_t *buffer, uint32_t length, uint32_t *bytes_read,
                     uint32_t offset, uint32_t *end);

/* ---- connections, tones, the TDM bus (vapi_conn.cpp) ---- */

/* level eREQ_CONN, eREQ_DEVICE or eREQ_CONF (a conference's DTS set-up,
 * 0x9316: param2 and fifo bytes 8-9 are set in the caller's message); a
 * blocking caller's answer is copied when *out_len holds it. */
int VAPI_PassThru(uint32_t id, uint8_t level, SGtlMsg *msg, SUserRequest *user, void *out, uint32_t *out_len);
/* law 0 A-law, 1 mu-law */
int VAPI_CreateConnection(uint32_t devid, uint32_t connid, uint16_t type, uint16_t timeslot, uint8_t law,
                          SUserRequest *user, PFNEventCallback callback);
/* A second destroy while one is pending: VAPI_ERR_CONN_DESTROYING. */
int VAPI_DestroyConnection(uint32_t connid, SUserRequest *user);
int VAPI_EnableConnection(uint32_t connid, SUserRequest *user);
int VAPI_DisableConnection(uint32_t connid, SUserRequest *user);
int VAPI_Loopback(uint32_t conn1, uint32_t conn2, uint32_t type, SUserRequest *user);
/* direction 0 or 1, tone id below 84, a country row of the library */
int VAPI_StartTone(uint32_t connid, uint8_t direction, uint32_t tone, uint32_t country, SUserRequest *user);
int VAPI_StopTone(uint32_t connid, uint16_t value, SUserRequest *user);
int VAPI_SetTDMParams(uint32_t devid, const STdmSetupParams *tdm, SUserRequest *user);

/* ---- Ethernet, IP and T.38 (vapi_ip.cpp; records in vcore_features.h) ---- */

/* level eREQ_CONN or eREQ_DEVICE */
int VAPI_SetEthMac(uint32_t id, uint8_t level, const uint8_t *src_mac, const uint8_t *dst_mac, SUserRequest *user);
int VAPI_SetDeviceIPAddr(uint32_t devid, const SIPAddrInfo *info, SUserRequest *user);
int VAPI_SetConnIpParams(uint32_t connid, const SIpParams *params, SUserRequest *user);
int VAPI_ConfigureT38Options(uint32_t connid, const ST38Options *options, SUserRequest *user);
/* options null: the connection's own */
int VAPI_SwitchToT38(uint32_t connid, const ST38Options *options, SUserRequest *user);

/* ---- speech through the host (vcore_speech.h) ----
 * Codec indexes 0-31 of the device type's table; source type 1-3; time
 * limit in seconds (0: none).  A recording hands each frame to the frame
 * handler (id, level, 0, frame, length, user request id), or stores the
 * frames in the caller's buffer, which must stay valid until the request
 * ends; playing copies the data.  A stop ends the running one. */
int VAPI_StartRecording(uint32_t conn, uint8_t media_host, uint8_t codec, uint8_t src_type, uint32_t seconds,
                        uint8_t *buffer, uint32_t size, PFNReqCompletion frame_handler, SUserRequest *user);
int VAPI_StopRecording(uint32_t conn);
int VAPI_StartPlaying(uint32_t conn, uint8_t media_host, uint8_t codec, uint8_t src_type, uint32_t seconds,
                      const uint8_t *data, uint32_t length, SUserRequest *user);
int VAPI_StopPlaying(uint32_t conn);
/* option1 the data's coding, option2 the destination size in bytes,
 * option3 carried as given, option4 the target coding.  The converted
 * frames are an asynchronous caller's output data; a blocking caller gets
 * the status. */
int VAPI_ConvertHostSpeechData(uint32_t conn, const uint8_t *data, uint32_t length, uint8_t option1, uint32_t option2,
                               uint32_t option3, uint8_t option4, SUserRequest *user);

/* ---- conferences (vapi_conf.cpp) ---- */

/* params: the two u32 option flags; dts (copied when dts_flag is set) or
 * null: the library's DTS defaults. */
int VAPI_CreateConference(uint32_t devid, uint32_t confid, const uint32_t *params, uint32_t dts_flag,
                          const SDtsParams *dts, SUserRequest *user);
/* ip_side null: a TDM-side participant on the timeslot with the law; else IP side. */
int APPITF_CreateParticipant(uint32_t confid, uint32_t partid, uint16_t timeslot, uint8_t law,
                             const uint8_t *ip_side, SUserRequest *user, PFNEventCallback callback);
int VAPI_CreateTdmSideParticipant(uint32_t confid, uint32_t partid, uint16_t timeslot, uint8_t law,
                                  SUserRequest *user, PFNEventCallback callback);
int VAPI_CreateIpSideParticipant(uint32_t confid, uint32_t partid, SUserRequest *user, PFNEventCallback callback);
/* Removes the participants one at a time, then the conference. */
int VAPI_DestroyConference(uint32_t confid, SUserRequest *user);
/* hold state 0-2; 2 names the source participant */
int VAPI_PutParticipantOnHold(uint32_t partid, uint32_t hold_state, uint32_t src_partid, SUserRequest *user);
int VAPI_MuteParticipant(uint32_t partid, uint16_t mute, SUserRequest *user);
/* VAPI_DestroyConnection, VAPI_EnableConnection, VAPI_DisableConnection on a participant */
int VAPI_DestroyParticipant(uint32_t partid, SUserRequest *user);
int VAPI_EnableParticipant(uint32_t partid, SUserRequest *user);
int VAPI_DisableParticipant(uint32_t partid, SUserRequest *user);

}  // extern "C"

#endif
