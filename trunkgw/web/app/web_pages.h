#ifndef WEB_APP_WEB_PAGES_H
#define WEB_APP_WEB_PAGES_H
/* The web application: the callbacks the web server engine calls, the
 * web password and the fault-log page.  Pages name their variables
 * "$$NAME$$" and post their fields under the names below. */
#include <stdint.h>

#include "web/http/http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Page variables: board identity, ISDN line states, configuration values
 * (HTML-escaped; a key beginning with "$" reads empty).  Returns 1. */
int DefaultWebSubstCallback(HttpSubstVar *pxVar);
/* Form posts: each field in order into the store, the boot environment,
 * the web password, the reset button or the fault-log view; one of the
 * HTTP_POST_* results, 0 for a redirect only. */
int DefaultWebPostCallback(HttpSocket *pxSocket, HttpPostVars *pxVars);
/* The upload callback in place until the firmware upload replaces it at
 * start (_UpgradeInit): every upload fails (0). */
int DefaultWebFileUploadCallback(int iUploadType, int iUploadNumber, const char *pchFileName, int iFlags,
                                 const uint8_t *poData, int iLength);

/* ---- the fault-log page ---- */
#define LOGVIEW_OPT_STACK    0x01  /* STACK_OPT: records with their stack dump */
#define LOGVIEW_OPT_LAST     0x02  /* LAST_OPT: the last record only */
#define LOGVIEW_OPT_FILEDUMP 0x04  /* FILEDUMP_OPT: /fault_log.txt line by line */
#define LOGVIEW_BUFFER       2048
/* POST LOGVIEW: builds /home/http/logview.tmp on the slot (pxSocket->iFile)
 * from the template "log.htm" with the options of the fields after the
 * first; HTTP_POST_SEND_DATA, or 0 (redirect to "log.htm") when the
 * template cannot be read. */
int LogView(HttpSocket *pxSocket, HttpPostVars *pxVars);
/* Appends the fault records (or /fault_log.txt's text) to the page file
 * iFd through pchBuffer (LOGVIEW_BUFFER bytes). */
void Http_Reset_Log(char *pchBuffer, int iOptions, int iFd);
/* The fault-log page of a GET of "log.htm": the template with the record
 * count and no options, without records, in /home/http/logview.tmp; 1
 * when built, 0 when the template cannot be read (the engine then sends
 * "log.htm" itself). */
int LogViewGetPage(void);

/* ---- the web password ----
 * $PWVAL holds "65536$pbkdf2-sha256$<iterations>$<salt>$<hash>"
 * (PBKDF2-HMAC-SHA256, base64 without padding).  A program that knows only
 * the old form (the decimal CRC-16 of the password) reads 65536 from it,
 * which no CRC-16 equals, so it lets nobody in. */
#define WEB_PW_ITERATIONS 100000
#define WEB_PW_SALT_LEN   16
#define WEB_PW_HASH_LEN   32
#define WEB_PW_HOLD_MS    2000  /* a peer's next try after a miss is not checked before */
/* Stores the new form of a password in $PWVAL (not committed); 0, or -1
 * when no record could be made or stored. */
int WebPasswordStore(const char *pchPassword);
/* 1 when the typed text is the password of $PWVAL.  A record of the old
 * form that matches is rewritten in the new form and committed.  0 for a
 * miss, an absent or malformed record. */
int WebPasswordMatch(const char *pchTyped);

#ifdef __cplusplus
}
#endif
#endif
