#ifndef WEB_DOWNLOAD_H
#define WEB_DOWNLOAD_H
/* Download coordination: the one download the board runs at a time (web
 * upload of firmware or of a voice-prompt pack, TFTP, FTP), its local file
 * and gathering buffer, and its end, which hands the file to the
 * installer.  g_bDownloading (web_globals.h) is set by one atomic
 * test-and-set at the start; after that only the path that started the
 * download touches the state below. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DOWNLOAD_BUFFER_SIZE 67584u   /* 64 KiB + 2 KiB */
#define DOWNLOAD_BLOCK       65536u   /* a web upload reaches the file in blocks of this */
#define DOWNLOAD_TFTP_BLOCK  2048     /* buffer room handed to one TFTP read */
/* Local files of the web uploads: fixed names, so an upload's name can
 * never choose (and overwrite) a board file; it only decides whether the
 * file is an image to install. */
#define DOWNLOAD_WEB_FILE    "/home/webupload.rom"
#define DOWNLOAD_PROMPT_FILE "/home/http/prompt.upload"

extern int32_t g_iRawFlashFd;              /* local file, -1 when none */
extern char acUpgradeFileName[256];        /* its path ("" when idle); _IsValidAppImage installs it */
extern uint8_t *g_poDownloadBuffer;        /* the gathering buffer */
extern uint8_t *g_poData;                  /* where the next piece is copied */
extern uint32_t g_dwBytesReadIntoBuffer;   /* bytes waiting in the buffer */
extern uint32_t g_dwTotalBytesRead;        /* bytes received in this download */
extern uint32_t iTest;                     /* bytes written to the local file */
extern uint8_t g_bInvalidDownFile;         /* 1: not to be installed as firmware */
extern uint8_t g_bLastDownloadStatus;      /* last piece of a web upload: 1 complete, 0 failed */

/* Registers _UploadCallback with the web server. */
void _UpgradeInit(void);
/* Every piece of a multipart upload (flags: HTTP_UPLOAD_* of http.h).
 * 1 the upload ended and was installed; -1 no name or data; -2 refused by
 * the board-revision rule; 0 failure; for a middle piece the bytes taken. */
int _UploadCallback(int iUploadType, int iUploadNumber, const char *pchFileName, int iFlags, const uint8_t *poData,
                    int iLength);
/* Starts a firmware download into /home/<name>; 1 or 0. */
int _DownloadInitialize(const char *pchName);
/* Takes the piece the caller copied to g_poData: the bytes taken or
 * written, 0 on failure. */
int _DownloadProcessChunk(uint32_t dwLength, int bLast);
/* Ends the download and installs it: the installer's result (1, 0, -2), or
 * 1 for a file not to be installed (deleted). */
int _DownloadTerminate(void);
/* Ends the download without installing: closes and deletes the local
 * file, frees the buffer, clears the flag; 0. */
int _DownloadAbort(void);
/* Start and end of a voice-prompt pack upload; 1 or 0. */
int _NormalFileDownloadInit(const char *pchName);
int _NormalFileDownTerminate(int bComplete, int iSet);
/* The TFTP download thread; the argument is not read.  Returns (NULL)
 * only when the upgrade failed; on success it restarts the board. */
void *_RomDownFromHcup(void *pvArg);
/* One TFTP attempt (server as dotted text); 1, 0 or -2. */
int _DownloadImageToFlashWithCRC(const char *pchServer, const char *pchFileName);
/* Installs acUpgradeFileName: DeMergeFile("/home/http", it, 1). */
int _IsValidAppImage(void);
void Secsleep(int iSeconds);

#ifdef __cplusplus
}
#endif
#endif
