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

}  // extern "C"

#endif
