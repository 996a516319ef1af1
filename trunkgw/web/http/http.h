#ifndef WEB_HTTP_HTTP_H
#define WEB_HTTP_HTTP_H
/* The board's web server: an HTTP/1.0 engine on one thread (_HttpThread,
 * port 80) serving /home/http with page variables, form posts and
 * multipart uploads handed to the web application's callbacks, one
 * authenticated peer; and the engine's small file operations used by the
 * download code. */
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

#define HTTP_PORT             80
#define HTTP_MAX_SOCKETS      4      /* slot 0 listens, 1-3 serve */
#define HTTP_REQUEST_MAX      2000   /* request buffer, multipart window */
#define HTTP_RECEIVE_PIECE    200    /* bytes of one request receive */
#define HTTP_SEND_BUFFER      2048   /* largest piece of a file sent */
#define HTTP_EXPANSION        512    /* growth allowance of a substituted file */
#define HTTP_MULTIPART_PIECE  1024   /* piece handed on from a full window */
#define HTTP_BOUNDARY_MAX     70     /* RFC 2046 */
#define HTTP_MAX_POST_VARS    50
#define HTTP_SUBST_VALUE_LEN  200
#define HTTP_PAGE_NAME_LEN    200
#define HTTP_MAX_FILENAME     128    /* a served name is shorter */
#define HTTP_TIMEOUT_MS       5000   /* idle slot */
#define HTTP_LINGER_MS        2000   /* reading a closed slot's input to its end */
#define HTTP_AUTH_PERIOD_S    300
#define HTTP_WEB_ROOT         "/home/http"
#define HTTP_LOG_PAGE         "log.htm"
#define HTTP_LOG_VIEW_FILE    "logview.tmp"

/* slot states; CLOSING: the response is out and the write side shut
 * down, the peer's remaining input is read and dropped until its end (or
 * HTTP_LINGER_MS), so the close never resets a response still in flight */
#define HTTPSOCKETSTATE_NOTINUSE  0
#define HTTPSOCKETSTATE_LISTENING 1
#define HTTPSOCKETSTATE_SENDING   2
#define HTTPSOCKETSTATE_RECEIVING 3
#define HTTPSOCKETSTATE_CLOSING   4

/* file types, from the extension's first letters (case ignored) */
#define HTTP_FILETYPE_HTML   0  /* HTM */
#define HTTP_FILETYPE_GIF    1
#define HTTP_FILETYPE_JPEG   2  /* JPG */
#define HTTP_FILETYPE_PNG    3
#define HTTP_FILETYPE_SCRIPT 4  /* JS */
#define HTTP_FILETYPE_CSS    5

/* POST callback results */
#define HTTP_POST_AUTHENTICATE   1  /* the requesting peer becomes the authenticated one */
#define HTTP_POST_UNAUTHENTICATE 2
#define HTTP_POST_AUTH_ON        3
#define HTTP_POST_AUTH_OFF       4
#define HTTP_POST_SEND_DATA      5  /* send the file the callback opened on the slot (iFile), no redirect */

typedef struct HttpPostVar {
    char *pchName;
    char *pchValue;
} HttpPostVar;

/* Form fields handed to the POST callback; the strings stay valid for the
 * call.  The callback may fill the page the browser is sent to next. */
typedef struct HttpPostVars {
    int iNumVars;
    HttpPostVar axVars[HTTP_MAX_POST_VARS];
    char achRedirectPage[HTTP_PAGE_NAME_LEN];
} HttpPostVars;

/* A page variable: the name between the "$$" markers; the callback fills
 * the value (shorter than HTTP_SUBST_VALUE_LEN). */
typedef struct HttpSubstVar {
    const char *pchVarName;
    char achValue[HTTP_SUBST_VALUE_LEN];
} HttpSubstVar;

typedef struct HttpMultipartInfo HttpMultipartInfo;

/* One connection (or the listening socket), owned by the server thread. */
typedef struct HttpSocket {
    int iSocket;
    int hssState;                   /* HTTPSOCKETSTATE_* */
    uint64_t qwTimeout;             /* monotonic ms after which the slot is closed */
    uint8_t *pucData;               /* request buffer while receiving, send buffer while sending */
    int iDataLength;                /* bytes held in pucData */
    int iBufferSize;                /* receiving: 201 per receive so far; sending: the send buffer's size */
    int iExpansionLeft;             /* allowance not yet used (substituted files) */
    int iFile;                      /* the file being sent, -1 none */
    int iFileType;                  /* HTTP_FILETYPE_* */
    uint8_t bSubstitute;            /* page variables are replaced in this file */
    uint8_t bHeaderSent;
    uint8_t bRawDataSend;           /* pucData is a prepared page, not a file */
    uint8_t bFileDone;              /* the file is exhausted (filler may follow) */
    HttpMultipartInfo *pxMultipartInfo;
    uint32_t dwPeerAddress;         /* IPv4, host order */
    uint32_t dwUploadId;            /* slot index and accept counter, never 0 */
} HttpSocket;

/* ---- the web application's callbacks ---- */
/* 0 or more: the value is filled; negative: no such variable (the token stays). */
typedef int (*HttpSubstCallback)(HttpSubstVar *pxVar);
/* One of the HTTP_POST_* results, or another value for none. */
typedef int (*HttpPostCallback)(HttpSocket *pxSocket, HttpPostVars *pxVars);
extern HttpSubstCallback g_pfnSubst;
extern HttpPostCallback g_pfnPost;
/* Replace a callback (a missing one is refused) and return the previous. */
HttpSubstCallback HttpSubstRegister(HttpSubstCallback pfn);
HttpPostCallback HttpPostRegister(HttpPostCallback pfn);

extern const char g_chDefaultPage[];   /* "index.htm" */
extern const char g_chPasswordPage[];  /* "password.htm", served for html pages before login */

typedef struct HttpUploadType {
    int iType;
    const char *pchName;
} HttpUploadType;
/* {0, "Normal"}, {1, "VSFPT_UPLOAD"}: a form field of the second name makes
 * the upload a voice-prompt pack whose set number is the field's value */
extern const HttpUploadType gastrUploadType[2];

/* ---- the server ---- */
/* Starts _HttpThread (128 KiB stack) once, after registering the firmware
 * upload callback and turning authentication on when $PWVAL holds a
 * value; 1 while the server runs, 0 when the thread cannot be made. */
int HttpWebserverStart(void);
void *_HttpThread(void *pvArg);

/* The server's slots.  The thread keeps one on its stack; a test or a
 * fuzzer drives its own around a listening socket of its own. */
typedef struct HttpServer {
    HttpSocket axSockets[HTTP_MAX_SOCKETS];
    uint32_t dwAccepts;
} HttpServer;
/* Zeroes the slots; slot 0 takes the (non-blocking, listening) socket. */
void HttpServerInit(HttpServer *pxServer, int iListenSocket);
/* One pass of the server loop: waits up to iWaitMs for a ready socket,
 * serves the ready slots, closes the expired ones, then pauses 20 ms
 * (web_sleep_us). */
void HttpServerPass(HttpServer *pxServer, int iWaitMs);
/* Closes every connection at once (an upload in progress is aborted);
 * the listening socket stays its owner's. */
void HttpServerEnd(HttpServer *pxServer);

/* Replaces the page variables of one piece of a file, in place: pchData
 * holds iLength bytes and room for iRoom (and a NUL).  A value's growth
 * comes out of *piExpansionLeft; a token whose value would need more stays
 * as it is.  A token (or a lone "$") cut by the piece's end is held back:
 * *piHeldBack bytes at the end were not consumed and are to be read again
 * with the next piece.  Returns the piece's new length. */
int _HttpSubstVariables(char *pchData, int iLength, int iRoom, int *piExpansionLeft, int *piHeldBack);
/* HTTP_FILETYPE_* of a name by the text after its last ".", -1 none. */
int _HttpFileType(const char *pchName);

/* ---- multipart file uploads ----
 * The engine hands every piece of an uploaded file to g_pfnFileUpload and
 * shows "upsuccess.htm" for a result of 1 after the last piece, else
 * "upfail.htm".  Piece flags: */
#define HTTP_UPLOAD_FIRST 0x01  /* the first piece of the file */
#define HTTP_UPLOAD_LAST  0x02  /* the last piece */
#define HTTP_UPLOAD_ABORT 0x04  /* the connection went away mid-file; length 0 */

/* upload type 0 firmware, 1 a voice-prompt pack (number: its set) */
typedef int (*HttpFileUploadCallback)(int iUploadType, int iUploadNumber, const char *pchFileName, int iFlags,
                                      const uint8_t *poData, int iLength);
extern HttpFileUploadCallback g_pfnFileUpload;
/* Replaces the callback (a missing one is refused) and returns the previous. */
HttpFileUploadCallback HttpFileUploadRegister(HttpFileUploadCallback pfn);

/* Which upload a piece belongs to: while it calls g_pfnFileUpload the
 * engine sets a non-zero id of the connection (its slot and accept
 * counter), and 0 afterwards; 0 outside an upload callback. */
uint32_t HttpCurrentUploadId(void);
void HttpSetCurrentUploadId(uint32_t id);

/* ---- file operations ---- */
#define HTTP_TEMP_FILE_SIZE 2048
extern char HttpTempFileBuf[HTTP_TEMP_FILE_SIZE];

/* 1 when name fits mask ("?" any character, "*" the rest, letter case
 * ignored; the name at least as long as the mask), else 0. */
int _HttpFileNameCompare(const char *pchName, const char *pchMask);
/* The first entry of dir that is no directory (links not followed) and
 * fits mask, copied to name (NAME_MAX + 1 bytes); 1 found, else 0. */
int _HttpFileFind(const char *pchDir, const char *pchMask, char *pchName);
/* Deletes every file of /home that fits mask; 1, or 0 once a deletion failed. */
int _HttpMaskFileDelete(const char *pchMask);
/* Reads /home/http/<name> whole into HttpTempFileBuf (NUL-ended); 1 or 0. */
int _HttpLoadFile(const char *pchName);
/* The upload's file name from a filename= value: up to the line end, after
 * the last backslash, without double quotes, at most 127 characters
 * (longer: empty); name holds 128 bytes.  1 when it is not empty and holds
 * a ".", else 0; the name is set either way. */
int _HttpGetFileName(const char *pchText, char *pchName);
/* 1 while the socket has a peer (or the check fails otherwise than with
 * "not connected"), else 0. */
int Is_Connected(int iSocket);
/* send() while connected, never raising SIGPIPE; -1 when not connected. */
ssize_t _HttpSafeSend(int iSocket, const void *pvData, size_t len, int iFlags);
/* First occurrence of word in text, letter case ignored; NULL if none. */
char *_HttpStrStrNoCase(const char *pchText, const char *pchWord);

#ifdef __cplusplus
}

/* Authentication, also written by the console's clearpw from its thread:
 * on when a web password is set; the one authenticated peer (IPv4, host
 * order, 0 none) and the monotonic second its login expires. */
extern "C" std::atomic<uint8_t> g_bAuthenticationOn;
extern "C" std::atomic<uint32_t> g_dwAuthenticatedNode;
extern "C" std::atomic<uint32_t> g_dwAuthenticationExpirationTime;
#endif
#endif
