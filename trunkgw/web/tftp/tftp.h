#ifndef WEB_TFTP_TFTP_H
#define WEB_TFTP_TFTP_H
/* The TFTP client the firmware download thread fetches its image with: a
 * read request to UDP port 69, then one block at a time, each carrying a
 * CRC-32 of its payload (TFTP_DATA_CRC) and acknowledged only when the CRC
 * is right; "octet" mode; after a successful install an upgrade
 * confirmation (TFTP_UPGRADE_OK).  A handle belongs to the one thread
 * that opened it. */
#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TFTP_HANDLE_TAG 0x67899876u
#define TFTP_FILENAME_MAX 64   /* a request's file name is shorter */

/* states of a transfer */
#define TFTP_STATE_OPENED     1
#define TFTP_STATE_REQ_SENT   2
#define TFTP_STATE_XFER       3
#define TFTP_STATE_LAST_BLOCK 4  /* the last block (shorter than 512 bytes) came and was acknowledged */
#define TFTP_STATE_FAILED     5

/* error codes (others: the low byte of a server ERROR's code) */
#define TFTP_ERR_BAD_STATE   100
#define TFTP_ERR_SEND        101
#define TFTP_ERR_REQ_LIMIT   102
#define TFTP_ERR_TIMEOUT     103

typedef struct TftpHandle {
    uint32_t dwTag;                    /* TFTP_HANDLE_TAG while live */
    int32_t iState;                    /* TFTP_STATE_* */
    int32_t iErrorCode;
    int32_t iReqCount;                 /* read requests sent so far */
    struct sockaddr_in stServerAddr;   /* port 69 until the first valid block, then its sender */
    int32_t iSocket;                   /* UDP, any local address and a free port, non-blocking */
    uint16_t wNextBlock;               /* next expected block, from 1 */
    uint16_t wReqLen;
    uint8_t abReadReq[2 + TFTP_FILENAME_MAX + 7];  /* the read request, built once */
} TftpHandle;

/* server address: IPv4 in network byte order (inet_addr).  Sends the first
 * read request; the handle is in state 2 (5 when that send failed).  No
 * handle for a name of 64 characters or more, an address of 0 or
 * 255.255.255.255, or a socket that cannot be made. */
TftpHandle *TftpOpen(uint32_t dwServerAddr, const char *pchFileName);
/* The next block's payload, moved to the buffer start (1500 < size <
 * 65535); 0 once the transfer is over (state 4) or failed (state 5). */
int TftpReadWithCRC(TftpHandle *pHandle, uint8_t *pbBuffer, int iSize);
/* TFTP_UPGRADE_OK five times, 10 ms apart, to the server. */
int TftpUpgradeOK(TftpHandle *pHandle);
/* Closes the socket, clears the tag and frees the handle. */
void TftpClose(TftpHandle *pHandle);

#ifdef __cplusplus
}
#endif
#endif
