#ifndef WEB_HTTP_HTTP_H
#define WEB_HTTP_HTTP_H
/* The web server engine's side that the download code and the web
 * application use: the file-upload callback, the identity of the upload
 * in progress, and the engine's small file operations. */
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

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
#endif
#endif
