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
#define TFTP_SERVER_PORT 69
#define TFTP_BLOCK_SIZE  512   /* a shorter payload ends the transfer */
#define TFTP_DATA_HDR    8     /* opcode, block, CRC-32 of the payload */

/* opcodes (RFC 1350; DATA carries the CRC-32 of TFTP_DATA_CRC) */
#define TFTP_OP_RRQ   1
#define TFTP_OP_DATA  3
#define TFTP_OP_ACK   4
#define TFTP_OP_ERROR 5
#define TFTP_ERROR_FILE_NOT_FOUND 1
#define TFTP_UPGRADE_OK_LEN 6  /* 00 04 00 00 FF FF: an ACK of block 0, then 0xFFFF */

/* One read: 3000 polls of 10 ms; the request (or the last ACK) is sent
 * again when 2250, 1500 or 750 are left.  A read also ends 30 s after it
 * began, however many polls were given back. */
#define TFTP_POLL_BUDGET   3000
#define TFTP_POLL_MS       10
#define TFTP_READ_LIMIT_MS 30000
#define TFTP_MAX_REQUESTS  10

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
    uint8_t abPkt[8];                  /* ACK, ERROR or TFTP_UPGRADE_OK being sent */
    int32_t iPollsLeft;                /* of the read in progress */
    int32_t iReAckBlock;               /* duplicate to acknowledge again at the next empty poll; -1 none */
    uint64_t qwReadStartNs;            /* monotonic start of the read in progress */
} TftpHandle;

/* CRC-32 of a block: polynomial 0x04C11DB7 most significant bit first,
 * no reflection, no final XOR; entry i is the CRC of byte i at the top. */
extern const uint32_t gadw_EccCrc32Table[256];
uint32_t EccCrc32(uint32_t dwInitial, const uint8_t *pbData, uint32_t dwLength);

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

/* ---- inner operations (0 sent, -1 failed: state 5, error 101) ---- */
int _TftpSendReq(TftpHandle *pHandle);
int _TftpSendAck(TftpHandle *pHandle, uint16_t wBlock);
int _TftpSendErr(TftpHandle *pHandle, uint16_t wCode);
/* Sends the first iLength bytes of abPkt after writing opcode and number
 * into its first four; sendto's result. */
int _TftpSendPkt(TftpHandle *pHandle, uint16_t wOpcode, uint16_t wNumber, int iLength);
/* A read's budget and start (TftpReadWithCRC calls it). */
void _TftpStartRead(TftpHandle *pHandle);
/* One poll of a read: the datagram it received (iLength bytes in pbBuffer,
 * from pFrom; iLength < 0 when none came).  TFTP_POLL_NEXT to poll again,
 * else the read's result: the payload length, moved to the buffer start,
 * or 0 (state 4 or 5). */
#define TFTP_POLL_NEXT (-1)
int _TftpGetBlockWithCRC(TftpHandle *pHandle, uint8_t *pbBuffer, int iLength, const struct sockaddr_in *pFrom);

#ifdef __cplusplus
}
#endif
#endif
