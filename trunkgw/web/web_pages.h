#ifndef WEB_WEB_PAGES_H
#define WEB_WEB_PAGES_H
/* The web application: the callbacks the web server engine calls. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The upload callback in place until the firmware upload replaces it at
 * start (_UpgradeInit): every upload fails (0). */
int DefaultWebFileUploadCallback(int iUploadType, int iUploadNumber, const char *pchFileName, int iFlags,
                                 const uint8_t *poData, int iLength);

#ifdef __cplusplus
}
#endif
#endif
