#ifndef PAL_DSPE_LINK_H
#define PAL_DSPE_LINK_H
/* The DSP link behind socket family 27: what a descriptor the DSP socket
 * factory gave (pal_set_dsp_socket_factory) carries, and how the system's
 * calls on it behave.  The factory's end is one side of a SOCK_SEQPACKET
 * pair; the DSP model holds the other.
 *
 * Calls on a link descriptor (nothing else reaches the pair):
 *  - sendmsg: msg_name a family-27 address of at least PAL_DSPE_ADDR_LEN
 *    bytes, 1-PAL_DSPE_MAX_CMDS vectors of exactly PAL_DSPE_CMD_LEN bytes,
 *    one command each; otherwise EINVAL.  Flags: MSG_DONTWAIT, MSG_NOSIGNAL
 *    (others EOPNOTSUPP).  Control data is ignored.  Returns the bytes of
 *    the vectors.  EAGAIN only while the pair's buffer is full.
 *  - recvmsg: one frame.  The source address goes to msg_name (its first
 *    msg_namelen bytes; msg_namelen becomes PAL_DSPE_ADDR_LEN); command i
 *    goes to vector i, the rest of each used vector zeroed; the frame's
 *    command count is written as a u32 through msg_control whatever
 *    msg_controllen says (the board kernel's convention); commands beyond
 *    the vectors, or cut by a short vector, set MSG_TRUNC in msg_flags.
 *    Flags: MSG_TRUNC, MSG_DONTWAIT (others EOPNOTSUPP).  Returns the
 *    bytes of the used vectors (0 for a frame of no command, and at end of
 *    file).
 *  - read, write, send, sendto (and readv, writev): EOPNOTSUPP.
 *
 * One record per frame: the 24-byte address as the system wrote it, then
 * per command a u16 byte count n (host order) and the command's first n
 * bytes, n = 8 + 2 x its parameter count (bytes 6-7 of its buffer), at
 * most PAL_DSPE_CMD_LEN: records stay small, so hundreds of frames queue
 * in the pair while a test holds its model in step mode. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PAL_DSPE_ADDR_LEN 24   /* family, EtherType, interface index, destination MAC,
                                  source MAC, kind, channel */
#define PAL_DSPE_CMD_LEN 1508  /* one command buffer of the socket */
#define PAL_DSPE_CMD_HDR 8     /* Index, Length, class, type, function code, parameter count */
#define PAL_DSPE_MAX_CMDS 11
/* Largest record a link carries (a sender may put more commands into a
 * record than a receiver's vectors hold). */
#define PAL_DSPE_RECORD_MAX (PAL_DSPE_ADDR_LEN + 32 * (2 + PAL_DSPE_CMD_LEN))

/* Fails the next n sends on link descriptors with err (n 0: none). */
void pal_dsp_inject_send_error(int err, unsigned n);
/* Sends rec as one record on the link descriptor fd as it stands, without
 * the checks of sendmsg: tests reach the DSP model with frames the system
 * cannot send.  Returns len, or -1 with errno. */
long pal_dsp_send_record(int fd, const void *rec, size_t len);

/* Appends one command (its first n bytes) to a record of cap bytes of
 * which *used are taken; 0, or -1 when it does not fit. */
static inline int pal_dspe_put_cmd(uint8_t *rec, size_t cap, size_t *used, const void *cmd, uint16_t n) {
    if (*used + 2u + n > cap) return -1;
    memcpy(rec + *used, &n, 2);
    memcpy(rec + *used + 2, cmd, n);
    *used += 2u + n;
    return 0;
}

/* The next command of a record of len bytes at *off (start:
 * PAL_DSPE_ADDR_LEN): 1 with *cmd and *n set and *off moved on, 0 at the
 * record's end, -1 for an entry that overruns the record. */
static inline int pal_dspe_next_cmd(const uint8_t *rec, size_t len, size_t *off, const uint8_t **cmd, uint16_t *n) {
    if (*off >= len) return 0;
    if (len - *off < 2) return -1;
    uint16_t count;
    memcpy(&count, rec + *off, 2);
    if (len - *off - 2 < count) return -1;
    *cmd = rec + *off + 2;
    *n = count;
    *off += 2u + count;
    return 1;
}

#ifdef __cplusplus
}
#endif
#endif
