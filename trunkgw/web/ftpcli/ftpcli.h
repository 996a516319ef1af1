#ifndef WEB_FTPCLI_FTPCLI_H
#define WEB_FTPCLI_FTPCLI_H
/* The FTP download client: started by the gateway core when the main
 * control board orders an FTP upgrade; fetches the image "71K" from the
 * server (the main control board or UPGR_SERV in passive mode), installs
 * it and restarts the board, after at most three attempts 60 s apart.
 * The server is this system's own: the user name carries the board's MAC,
 * the 150 reply the file's size, QUIT the outcome ("TRUE"/"FALSE"), and in
 * passive mode the MAC also opens the data connection. */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FTP_CTRL_LOCAL_PORT  6790
#define FTP_DATA_LISTEN_PORT 6789
#define FTP_SERVER_PORT      21
#define FTP_DATA_RCVBUF      16000
#define FTP_DATA_RECV_MAX    1024
#define FTP_DOWNLOAD_BUFFER  73728
#define FTP_ATTEMPTS         3
#define FTP_LOCAL_FILE       "/home/QZ71Kdown.rom"

/* The FTP password: one line in a regular file of mode 0600 (changed by
 * rewriting the file); without the file the built-in default is used. */
#define FTP_PASSWORD_FILE    "/home/ftp_password"
#define FTP_DEFAULT_PASSWORD "lintavor"
#define FTP_PASSWORD_MAX     128
/* The password into out (FTP_PASSWORD_MAX + 1 bytes): 1 from the file, 0
 * the default (a warning says so, without the value), -1 the file is
 * refused (not a regular 0600 file, a link, not one line, too long). */
int _FTPGetPassword(char *pchOut);

/* Creates _FtpClientThread (stack 512 KiB). */
int FTPClientStart(void);
/* The download thread: ends in a restart once it has started a download. */
void *_FtpClientThread(void *pvArg);

/* ---- inner operations ---- */
/* The data server of a 227 reply, "(h1,h2,h3,h4,p1,p2)": 1 with the
 * address (network order) and port, 0 when the reply holds no such text. */
int _FTPGetDataServInfo(const char *pchReply, uint32_t *pdwAddr, uint16_t *pwPort);
/* Sends all of data on a connected socket, 10 ms between tries, 30 s
 * without progress at most; 1 sent, 0 failed.  The trace of a PASS line
 * masks the password. */
int _SendData_NonBlock(int iSocket, const char *pchData, int iLength);
/* Connects a socket (address reuse, non-blocking), testing every 10 ms up
 * to 30 s; 1 connected, 0 not.  Address in network order, port host order. */
int _FTPNonBlockConnect(int iSocket, uint32_t dwAddr, uint16_t wPort);
uint32_t _FTPGetIPAddress(void);        /* g_dwLocalIpAddr, network order */
const uint8_t *_FTPGetMACAddress(void); /* g_oMacAddress, 6 bytes */
/* Ticks of 10 ms on the monotonic clock. */
void _SetCurrnetTime(uint64_t *pqwTime);
int _CheckTimeOut(uint64_t qwStart, uint32_t dwTicks);  /* 1 once more than dwTicks passed */
void _FTPSleep10msBase(int iCount);

#ifdef __cplusplus
}
#endif
#endif
