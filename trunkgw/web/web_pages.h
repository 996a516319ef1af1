#ifndef WEB_WEB_PAGES_H
#define WEB_WEB_PAGES_H
/* The web application: the callbacks the web server engine calls. */
#include <stdint.h>

#include "web/http/http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Page variables; a negative answer leaves the token in the page. */
int DefaultWebSubstCallback(HttpSubstVar *pxVar);
/* Form posts: one of the HTTP_POST_* results, 0 for a redirect only. */
int DefaultWebPostCallback(HttpSocket *pxSocket, HttpPostVars *pxVars);
/* The upload callback in place until the firmware upload replaces it at
 * start (_UpgradeInit): every upload fails (0). */
int DefaultWebFileUploadCallback(int iUploadType, int iUploadNumber, const char *pchFileName, int iFlags,
                                 const uint8_t *poData, int iLength);
/* The fault-log page of a GET of "log.htm": builds /home/http/logview.tmp
 * from the template; 1 when built, 0 when the template cannot be read
 * (the engine then sends "log.htm" itself). */
int LogViewGetPage(void);

#ifdef __cplusplus
}
#endif
#endif
