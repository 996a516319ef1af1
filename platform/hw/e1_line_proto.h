#ifndef PLATFORM_HW_E1_LINE_PROTO_H
#define PLATFORM_HW_E1_LINE_PROTO_H
/* Records on the E1 line socket (SOCK_SEQPACKET, one record a packet)
 * between the board's framer model and the far end of the line.  Every
 * record is a 4-byte header and its payload; multi-byte fields are
 * little-endian.  A record whose header disagrees with the packet's size
 * is dropped by the receiver. */
#include <stdint.h>

enum e1_rec_type {
    /* both ways */
    E1_REC_DCH_FRAME     = 1,  /* D-channel frame (time slot 16), CRC good */
    E1_REC_BCH_FRAME     = 4,  /* B-channel frame; hdr.timeslot is its time slot */
    /* far end -> board */
    E1_REC_DCH_BAD_CRC   = 2,  /* D-channel frame that ends with a bad CRC */
    E1_REC_DCH_ABORT     = 3,  /* D-channel frame aborted after these bytes */
    E1_REC_BCH_BAD_CRC   = 5,
    E1_REC_LINE          = 6,  /* line conditions: payload e1_line_cond */
    /* board -> far end */
    E1_REC_UNDERRUN      = 8,  /* a frame the board was sending was aborted by underrun;
                                  hdr.timeslot: 16 D-channel, else the B time slot */
    E1_REC_BOARD_STATUS  = 9   /* payload e1_board_status */
};

typedef struct e1_rec_hdr {
    uint8_t  type;
    uint8_t  timeslot;    /* 16 for the D-channel */
    uint16_t length;      /* payload bytes that follow */
} e1_rec_hdr;

/* Line conditions the board's receiver sees (bits present = condition on). */
#define E1_COND_LOS   0x01   /* no signal */
#define E1_COND_AIS   0x02   /* all ones */
#define E1_COND_LFA   0x04   /* no frame alignment */
#define E1_COND_LMFA  0x08   /* no CRC4 multiframe alignment */
#define E1_COND_RAI   0x10   /* remote alarm (A bit) */

typedef struct e1_line_cond {
    uint8_t  conditions;     /* E1_COND_* */
    uint8_t  reserved;
    uint16_t crc4_errors;    /* CRC4 block errors seen since the last record */
} e1_line_cond;

typedef struct e1_board_status {
    uint8_t framer_in_reset;  /* 1 while the peripheral reset holds the framer */
    uint8_t clock_master;     /* 1: the board drives the line clock */
    uint8_t bch_timeslot;     /* second HDLC controller's time slot, 0 = off */
    uint8_t reserved;
} e1_board_status;

#define E1_DCH_TIMESLOT     16
#define E1_MAX_PAYLOAD      4096
#define E1_MAX_RECORD       (4 + E1_MAX_PAYLOAD)

#ifdef __cplusplus
static_assert(sizeof(e1_rec_hdr) == 4, "e1_rec_hdr layout");
static_assert(sizeof(e1_line_cond) == 4, "e1_line_cond layout");
static_assert(sizeof(e1_board_status) == 4, "e1_board_status layout");
#endif

#endif
