#ifndef FRAMERDRV_PEB2256_H
#define FRAMERDRV_PEB2256_H
/* Records and codes shared by the framer driver and trunkgw: the
 * /dev/framerdrv command codes and boundary records, the layer-1 states,
 * primitive codes and alarm bits, the primitive ring, the /dev/devgpio
 * requests, and the PEB2256 registers and bits.  The one definition of
 * each: trunkgw's ISDN stack includes this header.  Compiles in module
 * code (the facade's headers) and in user code (stdint.h).  Records cross
 * the boundary byte by byte: every one is byte-aligned and pinned by
 * static_assert. */
#ifdef KBUILD_MODNAME
#include <linux/types.h>
#else
#include <stdint.h>
#endif

typedef uint8_t  UC;
typedef uint16_t US;
typedef uint16_t SHORT;
typedef uint8_t  BOOL;

/* ---- devices ---- */
#define PEB_MAJOR   247
#define GPIO_MAJOR  245

/* ---- /dev/framerdrv: the count of read()/write() is a code ---- */
#define PEB_RD_DCH_FRAME      241
#define PEB_RD_L1_IND         242
#define PEB_RD_L1_STATE       243
#define PEB_RD_BCH_FRAME      244
#define PEB_RD_NOP            245
#define PEB_RD_LED_STATUS     246

#define PEB_WR_DCH_FRAME      241
#define PEB_WR_BCH_FRAME      243
#define PEB_WR_BCH_RESET      244
#define PEB_WR_BCH_RESET_ALT  245
#define PEB_WR_CRC4_LED       246

/* Counts from 256 on address nothing: refused. */
#define PEB_REG_COUNT         256

/* ---- ring slots ---- */
#define PEB_DCH_BUF_SIZE      266
#define PEB_BCH_BUF_SIZE      1536
#define PEB_DCH_RING_SLOTS    40
#define PEB_BCH_RING_SLOTS    5

/* Slot status values */
#define PEB_SLOT_UNUSED       0x00
#define PEB_SLOT_PENDING      0x01   /* transmit: still being sent; receive: errored */
#define PEB_SLOT_ERRORED      0x01
#define PEB_SLOT_GOOD         0xFE   /* transmit: free; receive: a good frame */

typedef struct DEV_PEB_buf {
    UC    status;
    SHORT length;
    SHORT addr;
    UC    buf[PEB_DCH_BUF_SIZE];
} DEV_PEB_buf;

typedef struct DEV_BCH_buf {
    UC  status;
    US  length;
    US  addr;
    UC  buf[PEB_BCH_BUF_SIZE];
} DEV_BCH_buf;

/* A byte ring of 4-byte primitive entries: the driver's DEV_L1TOL2Q, and
 * the stack's L1TOL2Q and L2TOL1Q (FIXED_Q, the same layout).  front = rear
 * is empty.  The two sides keep their own "full" rules: the driver refuses
 * an entry when the queued bytes and the new ones would reach 256
 * (DEV_BRI_PossibleFixedEnqueue); the stack's BRI_PossibleFixedEnqueue
 * compares the new front with rear case by case, which for the 4-byte
 * entries both sides write gives the same limit of 63 entries. */
typedef struct _fixed_queue {
    US front;        /* write index */
    US rear;         /* read index */
    UC data[256];    /* byte ring of 4-byte entries */
    UC qname[20];    /* the stack's ring name; left empty by the driver */
} DEV_FIXED_Q;
typedef DEV_FIXED_Q FIXED_Q;

/* ---- boundary records ---- */
/* Returned by read codes 241 and 244: 3 + n bytes. */
typedef struct PEB_RX_FRAME {
    UC len_hi;       /* D: 1 when the length is above 255; B: length / 256, at most 5 */
    UC len_lo;
    UC status;       /* PEB_SLOT_GOOD or PEB_SLOT_ERRORED */
    UC data[PEB_BCH_BUF_SIZE];
} PEB_RX_FRAME;
#define PEB_RX_HDR_SIZE        3
#define PEB_RX_DCH_RECORD_MAX  (PEB_RX_HDR_SIZE + PEB_DCH_BUF_SIZE)   /* 269 */
#define PEB_RX_BCH_RECORD_MAX  (PEB_RX_HDR_SIZE + PEB_BCH_BUF_SIZE)   /* 1539 */

/* Given to write codes 241 and 243. */
typedef struct PEB_TX_FRAME {
    UC len_hi;
    UC len_lo;
    UC data[PEB_BCH_BUF_SIZE];
} PEB_TX_FRAME;
#define PEB_TX_HDR_SIZE        2

/* Returned by read code 242. */
typedef struct PEB_L1_IND {
    UC zero0;
    UC primitive;    /* PH_AI or PH_DI */
    UC zero2;
} PEB_L1_IND;

/* Given to write code 246. */
typedef struct PEB_CRC4_LED {
    UC crc4_check;   /* 0 off, 1 on, other: unchanged */
    UC crc4_alarm;   /* 1 raise, 0 clear, other: unchanged */
} PEB_CRC4_LED;

/* Read codes 241/242/244 answer this when there is nothing. */
#define PEB_EMPTY_MARK        0xFF

/* ---- layer 1 ---- */
/* The driver's states, also as read code 243 reports them. */
typedef enum DEV_layer1_state {
    F0 = 0, F1 = 1, F2 = 2, F3 = 3, F4 = 4, F5 = 5, F6 = 6
} DEV_layer1_state;

/* Layer-1 primitive codes, from the driver's queue up through the stack
 * (byte 1 of a ring entry): activation and deactivation, then the
 * management codes. */
#define PH_AI    1
#define PH_DI    2
#define MPH_EI0  3
#define MPH_EI1  4
#define MPH_EI2  5
#define MPH_EI3  6
#define MPH_EI4  7
#define MPH_AI   8

/* DEV_G_led_status: a 0 bit means the alarm is present */
#define LED_LOS   0x01
#define LED_AIS   0x02
#define LED_LFA   0x04
#define LED_RAI   0x08
#define LED_CRC4  0x10

/* The alarm flag byte (DEV_PRIL1_error_flag, and the stack's copy
 * PRIL1_error_flag): the LED_ bits with 1 = present, and two of its own. */
#define L1_FLAG_ALARMS     (LED_LOS | LED_AIS | LED_LFA | LED_RAI)  /* keep the line out of F1 */
#define L1_FLAG_SPARE      0x40   /* cleared with L1_FLAG_ACTIVATED, never set */
#define L1_FLAG_ACTIVATED  0x80   /* PH_AI queued since the last alarm or PH_DI */

/* ---- /dev/devgpio requests ---- */
#define GPIO_EN_REG          80
#define GPIO_WDT_HIGH        81
#define GPIO_WDT_LOW         82
#define GPIO_WDT_DISABLE     83
#define GPIO_WDT_ENABLE      84
#define GPIO_PP_RESET        85
#define GPIO_PP_SET          86
#define GPIO_PEB_IRQ_ENABLE  96
#define GPIO_EMAC_WRITE      98
#define GPIO_EMAC_READ       99
#define GPIO_CLK_SLAVE       112
#define GPIO_L3_LED_ON       113
#define GPIO_L3_LED_OFF      114
#define GPIO_L1_LED_ON       115
#define GPIO_L1_LED_OFF      116
#define GPIO_ALL_LED_ON      117
#define GPIO_ALL_LED_OFF     118
#define GPIO_RUN_LED_ON      119
#define GPIO_RUN_LED_OFF     120
#define GPIO_INT_LOCK        121
#define GPIO_INT_UNLOCK      122
#define GPIO_CLK_MASTER      128

/* GPIO block (32-bit registers) */
#define GPIO_REG_OUT         0x00
#define GPIO_REG_OE          0x04
#define GPIO_REG_EN          0x0C
#define GPIO_REG_IN          0x10
#define GPIO_OUT_WDT         0x0040u   /* watchdog line */
#define GPIO_OUT_PP_RESET    0x0080u   /* 0 = peripheral reset asserted */
#define GPIO_OUT_WDT_DIS     0x0800u   /* 1 = watchdog off */
#define GPIO_OUT_RUN_LED     0x1000u   /* LEDs: 0 = lit */
#define GPIO_OUT_L1_LED      0x2000u
#define GPIO_OUT_L3_LED      0x4000u
#define GPIO_OUT_CLK_MASTER  0x8000u
#define GPIO_OUT_LEDS        (GPIO_OUT_RUN_LED | GPIO_OUT_L1_LED | GPIO_OUT_L3_LED)
#define GPIO_OUT_LINES       (GPIO_OUT_WDT | GPIO_OUT_PP_RESET | GPIO_OUT_WDT_DIS | GPIO_OUT_LEDS | \
                              GPIO_OUT_CLK_MASTER)
/* GPIO_REG_OE also carries the framer's interrupt line, bit 0, which the
 * handler clears after every interrupt; GPIO_REG_EN bit 0 enables it. */
#define GPIO_OE_PEB_IRQ      0x0001u
#define GPIO_EN_PEB_IRQ      0x0001u
#define GPIO_IN_SERVICE_SW   0x00800000u
#define GPIO_IN_BOARD_ISSUE  0x00000700u

/* ---- physical windows and the framer interrupt ---- */
#define PEB_PHYS_BASE        0x11400000u
#define GPIO_PHYS_BASE       0x10070000u
#define EMAC_PHYS_BASE       0x100de000u
#define PEB_WINDOW_SIZE      0x200u
#define PEB_IRQ              33

/* ---- PEB2256 registers (byte offsets in the framer window) ---- */
#define PEB2256_RFIFO    0x00
#define PEB2256_XFIFO    0x01
#define PEB2256_CMDR     0x02
#define PEB2256_MODE     0x03
#define PEB2256_RTR3     0x0E
#define PEB2256_TTR3     0x12
#define PEB2256_IMR0     0x14
#define PEB2256_IMR1     0x15
#define PEB2256_IMR2     0x16
#define PEB2256_IMR3     0x17
#define PEB2256_IMR4     0x18
#define PEB2256_IMR5     0x19
#define PEB2256_FMR0     0x1C
#define PEB2256_FMR1     0x1D
#define PEB2256_FMR2     0x1E
#define PEB2256_FRS0     0x4C
#define PEB2256_SIS      0x64
#define PEB2256_RSIS     0x65
#define PEB2256_RBCL     0x66
#define PEB2256_RBCH     0x67
#define PEB2256_ISR0     0x68
#define PEB2256_ISR1     0x69
#define PEB2256_ISR2     0x6A
#define PEB2256_ISR3     0x6B
#define PEB2256_ISR4     0x6C
#define PEB2256_ISR5     0x6D
#define PEB2256_GIS      0x6E
#define PEB2256_CMDR2    0x88   /* second HDLC controller */
#define PEB2256_MODE2    0x8E
#define PEB2256_RBC2     0x90
#define PEB2256_FIFO2    0x9C
#define PEB2256_TSEL2    0xA4   /* its time slot */
#define PEB2256_SIS2     0xA9
#define PEB2256_RSIS2    0xAA

/* GIS: bit n set = ISRn has a pending cause */
#define PEB2256_GIS_ISR0   0x01
#define PEB2256_GIS_ISR1   0x02
#define PEB2256_GIS_ISR2   0x04
#define PEB2256_GIS_ISR3   0x08
#define PEB2256_GIS_ISR4   0x10
#define PEB2256_GIS_ISR5   0x20
#define PEB2256_GIS_ANY    0x3F
/* RBCH */
#define PEB2256_RBCH_COUNT 0x0F   /* bits 8-11 of the receive byte count */
/* CMDR / CMDR2 */
#define PEB2256_CMDR_RMC   0x80   /* receive message complete */
#define PEB2256_CMDR_RRES  0x40   /* receiver reset */
#define PEB2256_CMDR_XRES  0x10   /* transmitter reset */
#define PEB2256_CMDR_XHF   0x08   /* transmit HDLC frame */
#define PEB2256_CMDR_XME   0x02   /* transmit message end */
/* SIS / SIS2 */
#define PEB2256_SIS_XFW    0x40   /* transmit FIFO write enable */
/* RSIS / RSIS2 and the status byte ending a received frame */
#define PEB2256_RSIS_VFR   0x80
#define PEB2256_RSIS_RDO   0x40
#define PEB2256_RSIS_CRC   0x20   /* CRC correct */
#define PEB2256_RSIS_RAB   0x10   /* aborted */
/* ISR0 */
#define PEB2256_ISR0_RME   0x80
#define PEB2256_ISR0_CRC4  0x04
#define PEB2256_ISR0_RPF   0x01
/* ISR1 */
#define PEB2256_ISR1_RDO   0x40
#define PEB2256_ISR1_XDU   0x10
#define PEB2256_ISR1_XPR   0x01
/* ISR2 */
#define PEB2256_ISR2_FAR   0x80
#define PEB2256_ISR2_LFA   0x40
#define PEB2256_ISR2_MFAR  0x20
#define PEB2256_ISR2_AIS   0x08
#define PEB2256_ISR2_LOS   0x04
#define PEB2256_ISR2_RAR   0x02
#define PEB2256_ISR2_RA    0x01
/* ISR3 */
#define PEB2256_ISR3_ES    0x80
/* ISR4 / ISR5: second HDLC controller */
#define PEB2256_ISR4_RME2  0x20
#define PEB2256_ISR4_RPF2  0x01
#define PEB2256_ISR5_XPR2  0x80
/* FRS0 */
#define PEB2256_FRS0_LOS   0x80
#define PEB2256_FRS0_AIS   0x40
#define PEB2256_FRS0_LFA   0x20
#define PEB2256_FRS0_RRA   0x10
#define PEB2256_FRS0_LMFA  0x02
/* FMR2: receive CRC4 multiframe */
#define PEB2256_FMR2_CRC4  0x80

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(DEV_PEB_buf) == 272, "DEV_PEB_buf layout");
static_assert(offsetof(DEV_PEB_buf, length) == 2 && offsetof(DEV_PEB_buf, addr) == 4 &&
              offsetof(DEV_PEB_buf, buf) == 6, "DEV_PEB_buf offsets");
static_assert(sizeof(DEV_BCH_buf) == 1542, "DEV_BCH_buf layout");
static_assert(offsetof(DEV_BCH_buf, length) == 2 && offsetof(DEV_BCH_buf, addr) == 4 &&
              offsetof(DEV_BCH_buf, buf) == 6, "DEV_BCH_buf offsets");
static_assert(sizeof(DEV_FIXED_Q) == 280 && offsetof(DEV_FIXED_Q, data) == 4 &&
              offsetof(DEV_FIXED_Q, qname) == 260, "DEV_FIXED_Q layout");
static_assert(sizeof(PEB_RX_FRAME) == PEB_RX_BCH_RECORD_MAX && offsetof(PEB_RX_FRAME, data) == 3,
              "PEB_RX_FRAME layout");
static_assert(sizeof(PEB_TX_FRAME) == PEB_TX_HDR_SIZE + PEB_BCH_BUF_SIZE &&
              offsetof(PEB_TX_FRAME, data) == 2, "PEB_TX_FRAME layout");
static_assert(sizeof(PEB_L1_IND) == 3, "PEB_L1_IND layout");
static_assert(sizeof(PEB_CRC4_LED) == 2, "PEB_CRC4_LED layout");
static_assert(sizeof(DEV_layer1_state) == 4, "DEV_layer1_state width");
#endif

#endif
