/*
 * framerdrv: the PEB2256 (FALC56) E1 framer and the board's GPIO lines.
 *
 * /dev/framerdrv (247): read/write whose count is a register address
 * (0-240, one byte) or a command code (241-246) moving D-channel frames
 * (first HDLC controller, time slot 16), B-channel data frames (second
 * HDLC controller), layer-1 primitives, the layer-1 state and the alarm
 * byte.  /dev/devgpio (245): watchdog line, LEDs, peripheral reset,
 * framer clock, input word, EMAC register, framer interrupt.
 *
 * Rings and who moves their indices:
 *   transmit: the write call queues at the write index; the transmit-pool
 *     interrupt (XPR) sends the frame at the read index 32 bytes at a time
 *     and advances it at the frame's end.  One chunk is in the FIFO at a
 *     time (DEV_PebTxBusy/DEV_BchTxBusy: a chunk waits for its XPR); a
 *     write that finds the controller busy or the ring not empty queues
 *     behind, so a frame is never spliced into the one being sent.  A slot
 *     still pending is never overwritten: a full ring refuses the write.
 *   receive: the interrupt fills the slot at the write index and advances
 *     it at a good frame's end; the read call empties the slot at the read
 *     index.  The write index never moves onto the read index: a ring
 *     keeps at most slots-1 unread frames and drops (and counts) further
 *     ones, so a full ring never reads as empty.
 *
 * Locking: the handler runs with interrupts masked.  Read and write calls
 * are serialised whole by peb_sem and touch rings and registers only with
 * local interrupts masked; user copies happen outside those sections
 * (they may sleep): copy in, then mask and queue; build the record masked,
 * copy it out unmasked, then mask and consume the slot.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <asm/io.h>
#include <asm/semaphore.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "framerdrv/peb2256.h"

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("PEB2256 E1 framer and GPIO driver");

#define PEB_DEV_NAME   "framerdrv"
#define GPIO_DEV_NAME  "devgpio"

#define DEV_FIFO_POOL        32
#define DEV_DCH_RX_LIMIT     264    /* longest good D-channel frame */
#define DEV_BCH_RX_LIMIT     1504   /* longest good B-channel frame, status byte included */
#define DEV_TX_WAIT_POLLS    5000   /* bound of the transmit FIFO wait */
#define DEV_TX_WAIT_SPIN     1000
#define DEV_EMAC_WINDOW      0x200

/* ---- register windows ---- */
static void __iomem *peb_io_base;
static void __iomem *gpio_io_base;
static void __iomem *emac_io_base;

#define PEB_READ(reg)        readb((u8 __iomem *)peb_io_base + (reg))
#define PEB_WRITE(reg, data) writeb((u8)(data), (u8 __iomem *)peb_io_base + (reg))
#define GPIO_READ(off)       readl((u8 __iomem *)gpio_io_base + (off))
#define GPIO_WRITE(off, v)   writel((u32)(v), (u8 __iomem *)gpio_io_base + (off))

extern "C" {

/* ---- rings and queue (zero at load) ---- */
DEV_PEB_buf DEV_T_L1_PEB_tx_buf[PEB_DCH_RING_SLOTS];
DEV_PEB_buf DEV_T_L1_PEB_rx_buf[PEB_DCH_RING_SLOTS];
DEV_BCH_buf DEV_T_L1_PEB_Bch_tx_buf[PEB_BCH_RING_SLOTS];
DEV_BCH_buf DEV_T_L1_PEB_Bch_rx_buf[PEB_BCH_RING_SLOTS];
UC DEV_PebQRear, DEV_PebQFront;
UC DEV_T_L1_PEB_rx_head, DEV_T_L1_PEB_rx_tail;
UC DEV_BchPebQRear, DEV_BchPebQFront;
UC DEV_T_L1_PEB_Bch_rx_head, DEV_T_L1_PEB_Bch_rx_tail;
DEV_FIXED_Q DEV_L1TOL2Q;

volatile UC DEV_cause0, DEV_cause1, DEV_cause2, DEV_cause3, DEV_cause4, DEV_cause5;

/* ---- layer 1 ---- */
DEV_layer1_state DEV_PRIL1_state, DEV_PRIL1_state_bak;
UC DEV_G_led_status;
volatile UC DEV_PRIL1_error_flag;
UC DEV_g_crc4_check;

/* ---- bookkeeping beyond the rings ---- */
volatile UC DEV_PebTxBusy, DEV_BchTxBusy;      /* a chunk in the FIFO awaits its XPR */
volatile UC DEV_PebTxOpen, DEV_BchTxOpen;      /* a frame is on the line without its end */
unsigned DEV_PebRxDropped, DEV_BchRxDropped;   /* good frames lost to a full ring */
unsigned DEV_PebTxUnderruns;                    /* frames dropped after a transmit underrun */

irqreturn_t soc_peb_interrupt(int irq, void *dev_id, struct pt_regs *regs);
void soc_peb_interrupt_polling(int irq, void *dev_id, struct pt_regs *regs);
irqreturn_t soc_peb_interrupt0(int irq, void *dev_id, struct pt_regs *regs);
void FalcInitWriteE1Equalizerparameter(void);
void FalcInitDelay1ms(void);

}  /* extern "C" */

static unsigned DEV_PebRxSeen, DEV_BchRxSeen;  /* FIFO bytes of the frame being received */
static UC DEV_tx_stage[PEB_TX_HDR_SIZE + PEB_BCH_BUF_SIZE];  /* guarded by peb_sem */
static UC DEV_rx_stage[PEB_RX_BCH_RECORD_MAX];               /* guarded by peb_sem */
static DECLARE_MUTEX(peb_sem);
static DEFINE_SPINLOCK(gpio0_lock);
static int DEV_irq_installed;
static int DEV_irq_locked;
static int DEV_gpio_registered, DEV_peb_registered;

/* ================= primitive queue ================= */

static BOOL DEV_BRI_PossibleFixedEnqueue(DEV_FIXED_Q *q, unsigned size) {
    unsigned used = (unsigned)(q->front - q->rear) & 0xFF;
    return used + size < 256;
}

static BOOL DEV_BRI_FixLenEnqueue(DEV_FIXED_Q *q, UC d1, UC d2, UC d3, UC d4) {
    if (!DEV_BRI_PossibleFixedEnqueue(q, 4)) return 0;
    q->data[q->front & 0xFF] = d1;
    q->data[(q->front + 1) & 0xFF] = d2;
    q->data[(q->front + 2) & 0xFF] = d3;
    q->data[(q->front + 3) & 0xFF] = d4;
    q->front = (US)((q->front + 4) & 0xFF);
    return 1;
}

static UC DEV_BRI_CheckCmd(DEV_FIXED_Q *q) { return (((unsigned)(q->front - q->rear) & 0xFF) > 3) ? 1 : 0; }

static void DEV_BRI_Get4ByteFromHDLCQueue(DEV_FIXED_Q *q, UC *cmd) {
    for (int i = 0; i < 4; ++i) cmd[i] = q->data[(q->rear + i) & 0xFF];
    q->rear = (US)((q->rear + 4) & 0xFF);
}

static void DEV_BRI_InitQueueCmd(DEV_FIXED_Q *q) { q->front = q->rear = 0; }

/* ================= layer 1 (F0-F6) ================= */

static void DEV_PRIL1_TxRAI(int /*SW*/, int /*who*/) {}
static void DEV_PRIL1_RecoverLFA(void) {}

static void DEV_PRIL1_Init(void) {
    DEV_PRIL1_state = F6;
    DEV_PRIL1_state_bak = F6;
}

static void DEV_PRIL1_StateChange(DEV_layer1_state NewState, int /*who*/) {
    DEV_PRIL1_state = NewState;
    DEV_PRIL1_state_bak = NewState;
    if (NewState == F1 || NewState == F2 || NewState == F5) DEV_PRIL1_TxRAI(0, 1);
}

static void DEV_PRIL1_PutPrimitive(UC primitive, int /*reason*/) {
    if (primitive == PH_AI) {
        DEV_BRI_FixLenEnqueue(&DEV_L1TOL2Q, 0, PH_AI, 0, 0);
    } else if (primitive == PH_DI) {
        DEV_BRI_FixLenEnqueue(&DEV_L1TOL2Q, 0, PH_DI, 0, 0);
        DEV_PRIL1_error_flag = (UC)(DEV_PRIL1_error_flag & (UC)~(L1_FLAG_ACTIVATED | L1_FLAG_SPARE));
    }
}

static void DEV_PRIL1_ServLedControl(UC ch, int status) {
    if (status == 1) {
        DEV_G_led_status &= (UC)~ch;
        DEV_PRIL1_error_flag = (UC)(DEV_PRIL1_error_flag | (ch));
    } else if (status == 0) {
        DEV_G_led_status |= ch;
        DEV_PRIL1_error_flag = (UC)(DEV_PRIL1_error_flag & ((UC)~ch));
    }
}

extern "C" void DEV_PRIL1_StateGet(char *s) {
    static const char label[7][5] = {"[F0]", "[F1]", "[F2]", "[F3]", "[F4]", "[F5]", "[F6]"};
    if ((unsigned)DEV_PRIL1_state <= F6) memcpy(s, label[DEV_PRIL1_state], 5);
}

/* One row of the transition table.  From F1 the line goes down (PH_DI
 * first); in the row's own state it stays; from any other of F2-F6 it
 * moves with the row's management primitive.  TxRAI follows in the states
 * of txrai (a mask of 1 << state).  F0 and unknown states keep their state. */
static void DEV_PRIL1_FaultRow(UC mph, DEV_layer1_state target, unsigned txrai, int who) {
    DEV_layer1_state from = DEV_PRIL1_state;
    if (from < F1 || from > F6) return;
    if (from != target) {
        if (from == F1) DEV_PRIL1_PutPrimitive(PH_DI, from);
        DEV_PRIL1_PutPrimitive(mph, from);
        DEV_PRIL1_StateChange(target, who);
    }
    if (txrai & (1u << from)) DEV_PRIL1_TxRAI(1, who);
}

#define DEV_TXRAI_F3_F4 ((1u << F3) | (1u << F4))

static void DEV_PRIL1_ProcLOS(void) {
    DEV_PRIL1_ServLedControl(LED_LOS, 1);
    DEV_PRIL1_FaultRow(MPH_EI2, F3, DEV_TXRAI_F3_F4, 1);
}

static void DEV_PRIL1_RecoverLOS(void) { DEV_PRIL1_ServLedControl(LED_LOS, 0); }
static void DEV_PRIL1_RecoverAIS(void) { DEV_PRIL1_ServLedControl(LED_AIS, 0); }
static void DEV_PRIL1_RecoverRAI(void) { DEV_PRIL1_ServLedControl(LED_RAI, 0); }
static void DEV_PRIL1_RecoverRAIAndCRC(void) {
    DEV_PRIL1_ServLedControl(LED_RAI, 0);
    DEV_PRIL1_ServLedControl(LED_CRC4, 0);
}
static void DEV_PRIL1_RecoverLFAAndLMFA(void) {
    DEV_PRIL1_ServLedControl(LED_LFA, 0);
    DEV_PRIL1_ServLedControl(LED_LOS, 0);
}

static void DEV_PRIL1_ProcLFA(int who) {
    UC frs0 = PEB_READ(PEB2256_FRS0);
    if (frs0 & PEB2256_FRS0_LFA) {
        /* LFA is recorded only while CRC4 checking is on */
        DEV_PRIL1_ServLedControl(LED_LFA, DEV_g_crc4_check ? 1 : 0);
        DEV_PRIL1_FaultRow(MPH_EI2, F3, DEV_TXRAI_F3_F4, who);
    }
    if (frs0 & PEB2256_FRS0_LOS)
        DEV_PRIL1_ProcLOS();
    else
        DEV_PRIL1_RecoverLOS();
}

static void DEV_PRIL1_ProcAIS(void) {
    DEV_PRIL1_ServLedControl(LED_AIS, 1);
    DEV_PRIL1_FaultRow(MPH_EI3, F4, DEV_TXRAI_F3_F4, 1);
}

static void DEV_PRIL1_ProcRAI(int who) {
    DEV_PRIL1_ServLedControl(LED_RAI, 1);
    DEV_PRIL1_FaultRow(MPH_EI1, F2, 0, who);
}

static void DEV_PRIL1_ProcRAIAndCRC(int who) {
    DEV_PRIL1_ServLedControl(LED_RAI, 1);
    DEV_PRIL1_ServLedControl(LED_CRC4, 1);
    DEV_PRIL1_FaultRow(MPH_EI4, F5, 0, who);
}

static void DEV_PRIL1_EventFAR(void) {
    if (!(PEB_READ(PEB2256_FRS0) & PEB2256_FRS0_LFA)) DEV_PRIL1_RecoverLFA();
}

static void DEV_PRIL1_EventMFAR(void) {
    if (!(PEB_READ(PEB2256_FRS0) & PEB2256_FRS0_LMFA)) DEV_PRIL1_RecoverLFAAndLMFA();
}

static void DEV_PRIL1_EventAIS(void) {
    if (PEB_READ(PEB2256_FRS0) & PEB2256_FRS0_AIS)
        DEV_PRIL1_ProcAIS();
    else
        DEV_PRIL1_RecoverAIS();
}

static void DEV_PRIL1_EventLOS(void) {
    if (PEB_READ(PEB2256_FRS0) & PEB2256_FRS0_LOS)
        DEV_PRIL1_ProcLOS();
    else
        DEV_PRIL1_RecoverLOS();
}

static void DEV_PRIL1_EventRAI(void) {
    if (!(PEB_READ(PEB2256_FRS0) & PEB2256_FRS0_RRA)) return;
    if (DEV_cause0 & PEB2256_ISR0_CRC4)
        DEV_PRIL1_ProcRAIAndCRC(1);
    else
        DEV_PRIL1_ProcRAI(1);
}

static void DEV_PRIL1_EventRAR(void) {
    if (PEB_READ(PEB2256_FRS0) & PEB2256_FRS0_RRA) return;
    if (DEV_cause0 & PEB2256_ISR0_CRC4)
        DEV_PRIL1_RecoverRAI();  /* the CRC4 alarm stays */
    else
        DEV_PRIL1_RecoverRAIAndCRC();
}

static void DEV_PRIL1_CheckL1FaultState(int who) {
    if (DEV_PRIL1_error_flag & L1_FLAG_ALARMS) {
        DEV_PRIL1_error_flag = (UC)(DEV_PRIL1_error_flag & (UC)~(L1_FLAG_ACTIVATED | L1_FLAG_SPARE));
    } else if (!(DEV_PRIL1_error_flag & L1_FLAG_ACTIVATED)) {
        DEV_PRIL1_error_flag = (UC)(DEV_PRIL1_error_flag | L1_FLAG_ACTIVATED);
        DEV_PRIL1_PutPrimitive(PH_AI, DEV_PRIL1_state);
        DEV_PRIL1_PutPrimitive(MPH_AI, DEV_PRIL1_state);
        DEV_PRIL1_StateChange(F1, who);
    }
}

static void DEV_PRIL1_ProcCRC4(void) { DEV_PRIL1_ServLedControl(LED_CRC4, 1); }

static void DEV_PRIL1_EventRDO(void) {}
static void DEV_PRIL1_EventES(void) {}

/* ================= HDLC controllers ================= */

struct DEV_hdlc {
    UC sis, fifo, cmdr;
    UC nslots;
    UC *rear, *front;
    volatile UC *busy;
    volatile UC *open;  /* the controller has a frame without its end */
};

static const DEV_hdlc DEV_dch = {PEB2256_SIS, PEB2256_XFIFO, PEB2256_CMDR, PEB_DCH_RING_SLOTS,
                                 &DEV_PebQRear, &DEV_PebQFront, &DEV_PebTxBusy, &DEV_PebTxOpen};
static const DEV_hdlc DEV_bch = {PEB2256_SIS2, PEB2256_FIFO2, PEB2256_CMDR2, PEB_BCH_RING_SLOTS,
                                 &DEV_BchPebQRear, &DEV_BchPebQFront, &DEV_BchTxBusy, &DEV_BchTxOpen};

static inline UC DEV_next(UC i, UC nslots) { return (UC)(i + 1 >= nslots ? 0 : i + 1); }

extern "C" DEV_PEB_buf *DEV_L2_GetPEBTxBufferFront(void) {
    DEV_PEB_buf *s = &DEV_T_L1_PEB_tx_buf[DEV_PebQFront];
    return s->status == PEB_SLOT_PENDING ? s : 0;
}

extern "C" DEV_BCH_buf *DEV_Bch_GetPEBTxBufferFront(void) {
    DEV_BCH_buf *s = &DEV_T_L1_PEB_Bch_tx_buf[DEV_BchPebQFront];
    return s->status == PEB_SLOT_PENDING ? s : 0;
}

/* Loads the next chunk of the slot and commands it; interrupts masked. */
template <typename Slot>
static void DEV_tx_chunk(const DEV_hdlc &h, Slot *s) {
    unsigned n = s->length > DEV_FIFO_POOL ? DEV_FIFO_POOL : s->length;
    for (unsigned i = 0; i < n; ++i) PEB_WRITE(h.fifo, s->buf[s->addr + i]);
    *h.busy = 1;
    if (s->length > DEV_FIFO_POOL) {
        s->addr = (SHORT)(s->addr + DEV_FIFO_POOL);
        s->length = (SHORT)(s->length - DEV_FIFO_POOL);
        *h.open = 1;
        PEB_WRITE(h.cmdr, PEB2256_CMDR_XHF);
    } else {
        s->status = PEB_SLOT_GOOD;
        s->addr = 0;
        s->length = 0;
        *h.open = 0;
        PEB_WRITE(h.cmdr, PEB2256_CMDR_XHF | PEB2256_CMDR_XME);
        *h.front = DEV_next(*h.front, h.nslots);
    }
}

/* Transmit pool ready: the next chunk of the frame at the read index. */
template <typename Slot>
static void DEV_tx_pool_ready(const DEV_hdlc &h, Slot *ring) {
    Slot *s = &ring[*h.front];
    *h.busy = 0;
    if (s->status != PEB_SLOT_PENDING) return;
    DEV_tx_chunk(h, s);
}

/* Busy pause of n passes over a volatile counter. */
static void DEV_spin(int n) {
    volatile int i = 0;
    while (i < n) i = i + 1;
}

/* Waits for the transmit FIFO: 0, or -EIO once the bound runs out. */
static int DEV_wait_xfw(const DEV_hdlc &h) {
    for (int polls = 0; polls < DEV_TX_WAIT_POLLS; ++polls) {
        UC sis = PEB_READ(h.sis);
        DEV_spin(DEV_TX_WAIT_SPIN);
        if (sis & PEB2256_SIS_XFW) return 0;
    }
    return -EIO;
}

/* Queues or starts a frame copied in from the caller; interrupts masked. */
template <typename Slot>
static int DEV_tx_frame(const DEV_hdlc &h, Slot *ring, const UC *data, unsigned len) {
    Slot *s = &ring[*h.rear];
    if (s->status == PEB_SLOT_PENDING) return -EAGAIN;  /* ring full */
    bool idle = !*h.busy && ring[*h.front].status != PEB_SLOT_PENDING;
    if (idle) {
        int rc = DEV_wait_xfw(h);
        if (rc) return rc;
    }
    s->addr = 0;
    s->length = (SHORT)len;
    memcpy(s->buf, data, len);
    if (!idle) {
        /* behind the frame being sent: the transmit-pool interrupt starts it */
        s->status = PEB_SLOT_PENDING;
        *h.rear = DEV_next(*h.rear, h.nslots);
        return 0;
    }
    /* Empty ring: a frame of up to 32 bytes goes out whole and never
     * occupies the ring; a longer one stays in its slot for the XPRs. */
    if (len > DEV_FIFO_POOL) {
        s->status = PEB_SLOT_PENDING;
        *h.rear = DEV_next(*h.rear, h.nslots);
        DEV_tx_chunk(h, s);
        return 0;
    }
    for (unsigned i = 0; i < len; ++i) PEB_WRITE(h.fifo, s->buf[i]);
    *h.busy = 1;
    s->status = PEB_SLOT_GOOD;
    s->length = 0;
    s->addr = 0;
    PEB_WRITE(h.cmdr, PEB2256_CMDR_XHF | PEB2256_CMDR_XME);
    return 0;
}

template <typename Slot>
static void DEV_reset_slot(Slot *s) {
    s->status = PEB_SLOT_GOOD;
    s->length = 0;
    s->addr = 0;
    memset(s->buf, 0, sizeof s->buf);
}

/* D-channel receive pool full. */
static void DEV_dch_rx_pool_full(void) {
    DEV_PEB_buf *s = &DEV_T_L1_PEB_rx_buf[DEV_T_L1_PEB_rx_head];
    if (s->addr + DEV_FIFO_POOL > DEV_DCH_RX_LIMIT) {
        /* too long: the block is released unread */
        s->status = PEB_SLOT_ERRORED;
        s->length = 0;
        s->addr = 0;
    } else {
        for (unsigned i = 0; i < DEV_FIFO_POOL; ++i) s->buf[s->addr + i] = PEB_READ(PEB2256_RFIFO);
        s->addr = (SHORT)(s->addr + DEV_FIFO_POOL);
    }
    DEV_PebRxSeen += DEV_FIFO_POOL;
    PEB_WRITE(PEB2256_CMDR, PEB2256_CMDR_RMC);
}

/* Ends a received frame in the slot at the write index. */
template <typename Slot>
static void DEV_rx_end(Slot *ring, UC &head, UC tail, UC nslots, UC rsis, unsigned &dropped) {
    Slot *s = &ring[head];
    if (!(rsis & PEB2256_RSIS_CRC)) {
        DEV_reset_slot(s);  /* bad CRC: the next frame starts clean in this slot */
        return;
    }
    UC next = DEV_next(head, nslots);
    if (next == tail) {
        ++dropped;          /* full: the newest frame goes */
        DEV_reset_slot(s);
        return;
    }
    head = next;
}

/* D-channel receive message end. */
static void DEV_dch_rx_message_end(void) {
    DEV_PEB_buf *s = &DEV_T_L1_PEB_rx_buf[DEV_T_L1_PEB_rx_head];
    unsigned count = ((PEB_READ(PEB2256_RBCH) & PEB2256_RBCH_COUNT) << 8) | PEB_READ(PEB2256_RBCL);
    unsigned length = count ? count - 1 : 0;  /* the count includes the status byte */
    unsigned block = (count - DEV_PebRxSeen) & 0x0FFF;
    DEV_cause0 = (UC)(DEV_cause0 & ((UC)~PEB2256_ISR0_RPF));
    bool errored = length > DEV_DCH_RX_LIMIT || s->status == PEB_SLOT_ERRORED || block > DEV_FIFO_POOL;
    unsigned at = errored ? 0 : s->addr;
    s->status = errored ? PEB_SLOT_ERRORED : PEB_SLOT_GOOD;
    /* exactly the frame's bytes of this block; the status byte stays */
    unsigned data = (block >= 1 && block <= DEV_FIFO_POOL) ? block - 1 : 0;
    for (unsigned i = 0; i < data; ++i) {
        UC b = PEB_READ(PEB2256_RFIFO);
        if (at + i < PEB_DCH_BUF_SIZE) s->buf[at + i] = b;
    }
    UC rsis = PEB_READ(PEB2256_RSIS);
    s->length = (SHORT)length;
    s->addr = 0;
    DEV_rx_end(DEV_T_L1_PEB_rx_buf, DEV_T_L1_PEB_rx_head, DEV_T_L1_PEB_rx_tail, PEB_DCH_RING_SLOTS, rsis,
               DEV_PebRxDropped);
    DEV_PebRxSeen = 0;
    PEB_WRITE(PEB2256_CMDR, PEB2256_CMDR_RMC);
}

/* B-channel receive pool full. */
static void DEV_bch_rx_pool_full(void) {
    DEV_BCH_buf *s = &DEV_T_L1_PEB_Bch_rx_buf[DEV_T_L1_PEB_Bch_rx_head];
    if (s->addr + DEV_FIFO_POOL > DEV_BCH_RX_LIMIT || s->status == PEB_SLOT_ERRORED) {
        s->status = PEB_SLOT_ERRORED;
        s->addr = 0;
        s->length = 0;
    }
    for (unsigned i = 0; i < DEV_FIFO_POOL; ++i) s->buf[s->addr + i] = PEB_READ(PEB2256_FIFO2);
    s->addr = (US)(s->addr + DEV_FIFO_POOL);
    DEV_BchRxSeen += DEV_FIFO_POOL;
    PEB_WRITE(PEB2256_CMDR2, PEB2256_CMDR_RMC);
}

/* B-channel receive message end.  The count register holds the frame's
 * length modulo 128 (1-128); with the bytes taken in 32-byte blocks it
 * gives the last block and so the whole length, status byte included. */
static void DEV_bch_rx_message_end(void) {
    DEV_BCH_buf *s = &DEV_T_L1_PEB_Bch_rx_buf[DEV_T_L1_PEB_Bch_rx_head];
    UC c = PEB_READ(PEB2256_RBC2);
    unsigned block = (unsigned)(c - DEV_BchRxSeen) & 0x7F;
    bool bad_count = block == 0 || block > DEV_FIFO_POOL;
    unsigned length = DEV_BchRxSeen + (bad_count ? 0 : block);
    if (length > DEV_BCH_RX_LIMIT || bad_count) {
        s->status = PEB_SLOT_ERRORED;
        s->addr = 0;
        s->length = 0;
    }
    DEV_cause4 = (UC)(DEV_cause4 & ((UC)~PEB2256_ISR4_RPF2));
    unsigned at;
    if (s->status == PEB_SLOT_ERRORED) {
        at = 0;
    } else {
        s->status = PEB_SLOT_GOOD;
        at = s->addr;
    }
    unsigned n = bad_count ? 0 : block;
    for (unsigned i = 0; i < n; ++i) {
        UC b = PEB_READ(PEB2256_FIFO2);
        if (at + i < PEB_BCH_BUF_SIZE) s->buf[at + i] = b;
    }
    UC rsis = PEB_READ(PEB2256_RSIS2);
    s->length = (US)length;
    s->addr = 0;
    DEV_rx_end(DEV_T_L1_PEB_Bch_rx_buf, DEV_T_L1_PEB_Bch_rx_head, DEV_T_L1_PEB_Bch_rx_tail, PEB_BCH_RING_SLOTS,
               rsis, DEV_BchRxDropped);
    DEV_BchRxSeen = 0;
    PEB_WRITE(PEB2256_CMDR2, PEB2256_CMDR_RMC);
}

/* Transmit underrun: the frame on the line is lost.  While its end is not
 * loaded it is still the one at the read index: drop it.  Once its last
 * chunk is in, the read index has moved on to a frame not yet started,
 * which stays.  The transmitter is reset; its XPR starts the next frame. */
static void DEV_PRIL1_EventXDU(void) {
    DEV_PEB_buf *s = &DEV_T_L1_PEB_tx_buf[DEV_PebQFront];
    if (DEV_PebTxOpen && s->status == PEB_SLOT_PENDING) {
        s->status = PEB_SLOT_GOOD;
        s->addr = 0;
        s->length = 0;
        DEV_PebQFront = DEV_next(DEV_PebQFront, PEB_DCH_RING_SLOTS);
    }
    ++DEV_PebTxUnderruns;
    DEV_PebTxOpen = 0;
    DEV_PebTxBusy = 1;
    PEB_WRITE(PEB2256_CMDR, PEB2256_CMDR_XRES);
}

/* ================= interrupt ================= */

static void DEV_serve(bool polling) {
    UC gis = PEB_READ(PEB2256_GIS);
    while (gis & PEB2256_GIS_ANY) {
        if (gis & PEB2256_GIS_ISR0) {
            DEV_cause0 = PEB_READ(PEB2256_ISR0);
            if (DEV_cause0 & PEB2256_ISR0_RME) DEV_dch_rx_message_end();
            if (DEV_cause0 & PEB2256_ISR0_RPF) DEV_dch_rx_pool_full();
            if ((DEV_cause0 & PEB2256_ISR0_CRC4) && DEV_g_crc4_check) DEV_PRIL1_ProcCRC4();
        }
        if (gis & PEB2256_GIS_ISR1) {
            DEV_cause1 = PEB_READ(PEB2256_ISR1);
            if (DEV_cause1 & PEB2256_ISR1_RDO) DEV_PRIL1_EventRDO();
            if (DEV_cause1 & PEB2256_ISR1_XDU) {
                DEV_PRIL1_EventXDU();
                DEV_cause1 = (UC)(DEV_cause1 & ((UC)~PEB2256_ISR1_XPR));  /* the reset's own XPR follows */
            }
            if (DEV_cause1 & PEB2256_ISR1_XPR) DEV_tx_pool_ready(DEV_dch, DEV_T_L1_PEB_tx_buf);
        }
        if (gis & PEB2256_GIS_ISR2) {
            DEV_cause2 = PEB_READ(PEB2256_ISR2);
            UC c2 = DEV_cause2;
            if (c2 & PEB2256_ISR2_LFA) DEV_PRIL1_ProcLFA(1);
            if (c2 & PEB2256_ISR2_FAR) DEV_PRIL1_EventFAR();
            if (c2 & PEB2256_ISR2_MFAR) DEV_PRIL1_EventMFAR();
            if (c2 & PEB2256_ISR2_AIS) DEV_PRIL1_EventAIS();
            if (c2 & PEB2256_ISR2_LOS) DEV_PRIL1_EventLOS();
            if (c2 & PEB2256_ISR2_RA) DEV_PRIL1_EventRAI();
            if (c2 & PEB2256_ISR2_RAR) DEV_PRIL1_EventRAR();
            DEV_PRIL1_CheckL1FaultState(1);
        }
        if (gis & PEB2256_GIS_ISR3) {
            DEV_cause3 = PEB_READ(PEB2256_ISR3);
            if (DEV_cause3 & PEB2256_ISR3_ES) DEV_PRIL1_EventES();
        }
        if (gis & PEB2256_GIS_ISR4) {
            DEV_cause4 = PEB_READ(PEB2256_ISR4);
            if (polling) printk("Soc_peb_interrupt ISR4 %x %x\n", gis, DEV_cause4);
            if (DEV_cause4 & PEB2256_ISR4_RPF2) DEV_bch_rx_pool_full();
            if (DEV_cause4 & PEB2256_ISR4_RME2) DEV_bch_rx_message_end();
        }
        if (gis & PEB2256_GIS_ISR5) {
            DEV_cause5 = PEB_READ(PEB2256_ISR5);
            if (polling) printk("Soc_peb_interrupt ISR5 %x %x\n", gis, DEV_cause5);
            if (DEV_cause5 & PEB2256_ISR5_XPR2) DEV_tx_pool_ready(DEV_bch, DEV_T_L1_PEB_Bch_tx_buf);
        }
        gis = PEB_READ(PEB2256_GIS);
    }
    spin_lock(&gpio0_lock);
    GPIO_WRITE(GPIO_REG_OE, GPIO_READ(GPIO_REG_OE) & ~GPIO_OE_PEB_IRQ);
    spin_unlock(&gpio0_lock);
}

extern "C" irqreturn_t soc_peb_interrupt(int, void *, struct pt_regs *) {
    DEV_serve(false);
    return IRQ_HANDLED;
}

extern "C" void soc_peb_interrupt_polling(int, void *, struct pt_regs *) {
    DEV_serve(true);
}

extern "C" irqreturn_t soc_peb_interrupt0(int, void *, struct pt_regs *) {
    printk("\n **************soc_peb_interrupt0**************\n");
    return IRQ_HANDLED;
}

/* ================= equalizer (no caller) ================= */

static const UC DEV_e1_equalizer[8][80] = {
    {0x14, 0xEE, 0x0F, 0x00, 0x05},
};

extern "C" void FalcInitDelay1ms(void) {
    for (int loop = 0; loop < 2; ++loop)
        DEV_spin(50000);
}

extern "C" void FalcInitWriteE1Equalizerparameter(void) {
    if (!peb_io_base) return;
    PEB_WRITE(0xAF, 3);
    for (unsigned p = 0; p < 8; ++p) {
        PEB_WRITE(0x87, p);
        FalcInitDelay1ms();
        for (unsigned g = 0; g < 16; ++g)
            for (unsigned b = 0; b < 5; ++b) PEB_WRITE(g * 8 + b, DEV_e1_equalizer[p][g * 5 + b]);
    }
    PEB_WRITE(0xAF, 1);
    (void)PEB_READ(0xF8);
    PEB_WRITE(0xB2, 1);
}

/* ================= /dev/framerdrv ================= */

static void DEV_BCH_InitBCHTxBuffer(void) {
    for (unsigned i = 0; i < PEB_BCH_RING_SLOTS; ++i) {
        DEV_T_L1_PEB_Bch_tx_buf[i].status = PEB_SLOT_GOOD;
        DEV_T_L1_PEB_Bch_tx_buf[i].addr = 0;
    }
    DEV_BchPebQRear = DEV_BchPebQFront = 0;
}

static void DEV_BCH_InitBCHRxBuffer(void) {
    for (unsigned i = 0; i < PEB_BCH_RING_SLOTS; ++i) {
        DEV_T_L1_PEB_Bch_rx_buf[i].status = PEB_SLOT_GOOD;
        DEV_T_L1_PEB_Bch_rx_buf[i].addr = 0;
    }
    DEV_T_L1_PEB_Bch_rx_head = DEV_T_L1_PEB_Bch_rx_tail = 0;
}

/* Emptying the rings mid-frame leaves the controller with half a frame
 * either way: the transmitter is reset so the next frame does not continue
 * the cut one on the line, and the rest of a frame being received is
 * marked errored instead of passing for a good frame.  Masked. */
static void DEV_BCH_reset_rings(void) {
    bool tx_open = DEV_BchTxOpen;
    bool rx_open = DEV_BchRxSeen != 0;
    DEV_BCH_InitBCHTxBuffer();
    DEV_BCH_InitBCHRxBuffer();
    if (tx_open && peb_io_base) {
        DEV_BchTxOpen = 0;
        DEV_BchTxBusy = 1;  /* the reset's XPR clears it */
        PEB_WRITE(PEB2256_CMDR2, PEB2256_CMDR_XRES);
    }
    if (rx_open) DEV_T_L1_PEB_Bch_rx_buf[DEV_T_L1_PEB_Bch_rx_head].status = PEB_SLOT_ERRORED;
}

static int peb_open(struct inode *, struct file *) {
    unsigned long flags;
    printk("%s Open\n", PEB_DEV_NAME);
    local_irq_save(flags);
    DEV_BRI_InitQueueCmd(&DEV_L1TOL2Q);
    local_irq_restore(flags);
    return 0;
}

static int peb_release(struct inode *, struct file *) {
    printk("%s Close\n", PEB_DEV_NAME);
    return 0;
}

static int peb_ioctl(struct inode *, struct file *, unsigned int, unsigned long) { return 0; }

/* Builds the record of the oldest frame of a receive ring into
 * DEV_rx_stage; returns its size, 0 when the ring is empty.  Masked. */
template <typename Slot>
static unsigned DEV_rx_record(Slot *ring, UC head, UC tail, bool bch) {
    if (head == tail) return 0;
    const Slot *s = &ring[tail];
    unsigned len = s->length;
    unsigned n = len < sizeof s->buf ? len : sizeof s->buf;
    if (bch)
        DEV_rx_stage[0] = (UC)(len >= 0x500 ? 5 : len >> 8);
    else
        DEV_rx_stage[0] = len > 255 ? 1 : 0;
    DEV_rx_stage[1] = (UC)(len & 0xFF);
    DEV_rx_stage[2] = s->status;
    memcpy(DEV_rx_stage + PEB_RX_HDR_SIZE, s->buf, n);
    return PEB_RX_HDR_SIZE + n;
}

template <typename Slot>
static void DEV_rx_consume(Slot *ring, UC &tail, UC nslots) {
    ring[tail].status = PEB_SLOT_GOOD;
    ring[tail].length = 0;
    tail = DEV_next(tail, nslots);
}

static ssize_t DEV_read_frame(char __user *buffer, bool bch) {
    unsigned long flags;
    local_irq_save(flags);
    unsigned n = bch ? DEV_rx_record(DEV_T_L1_PEB_Bch_rx_buf, DEV_T_L1_PEB_Bch_rx_head, DEV_T_L1_PEB_Bch_rx_tail, true)
                     : DEV_rx_record(DEV_T_L1_PEB_rx_buf, DEV_T_L1_PEB_rx_head, DEV_T_L1_PEB_rx_tail, false);
    local_irq_restore(flags);
    if (n == 0) {
        static const UC empty[2] = {PEB_EMPTY_MARK, PEB_EMPTY_MARK};
        return copy_to_user(buffer, empty, bch ? 2 : 1) ? -EFAULT : 0;
    }
    if (copy_to_user(buffer, DEV_rx_stage, n)) return -EFAULT;  /* the frame stays */
    /* Only this call consumes, and the handler never writes an unread slot. */
    local_irq_save(flags);
    if (bch)
        DEV_rx_consume(DEV_T_L1_PEB_Bch_rx_buf, DEV_T_L1_PEB_Bch_rx_tail, PEB_BCH_RING_SLOTS);
    else
        DEV_rx_consume(DEV_T_L1_PEB_rx_buf, DEV_T_L1_PEB_rx_tail, PEB_DCH_RING_SLOTS);
    local_irq_restore(flags);
    return 0;
}

static ssize_t DEV_peb_read_locked(char __user *buffer, size_t count) {
    unsigned long flags;
    UC b;
    switch (count) {
    case PEB_RD_DCH_FRAME: return DEV_read_frame(buffer, false);
    case PEB_RD_BCH_FRAME: return DEV_read_frame(buffer, true);
    case PEB_RD_L1_IND: {
        UC entry[4] = {PEB_EMPTY_MARK, 0, 0, 0};
        bool have;
        local_irq_save(flags);
        have = DEV_BRI_CheckCmd(&DEV_L1TOL2Q);
        if (have)
            for (int i = 0; i < 4; ++i) entry[i] = DEV_L1TOL2Q.data[(DEV_L1TOL2Q.rear + i) & 0xFF];
        local_irq_restore(flags);
        if (copy_to_user(buffer, entry, have ? sizeof(PEB_L1_IND) : 1)) return -EFAULT;
        if (have) {
            UC cmd[4];
            local_irq_save(flags);
            DEV_BRI_Get4ByteFromHDLCQueue(&DEV_L1TOL2Q, cmd);  /* the sole consumer: still this entry */
            local_irq_restore(flags);
        }
        return 0;
    }
    case PEB_RD_L1_STATE:
        local_irq_save(flags);
        b = (UC)DEV_PRIL1_state;
        local_irq_restore(flags);
        return copy_to_user(buffer, &b, 1) ? -EFAULT : 0;
    case PEB_RD_NOP:
        return 0;
    case PEB_RD_LED_STATUS:
        local_irq_save(flags);
        b = DEV_G_led_status;
        local_irq_restore(flags);
        return copy_to_user(buffer, &b, 1) ? -EFAULT : 0;
    default:
        if (count >= PEB_REG_COUNT) return -EINVAL;
        if (!peb_io_base) return -ENODEV;
        local_irq_save(flags);
        b = PEB_READ(count);
        local_irq_restore(flags);
        return copy_to_user(buffer, &b, 1) ? -EFAULT : 0;
    }
}

static ssize_t peb_read(struct file *, char __user *buffer, size_t count, loff_t *) {
    down(&peb_sem);
    ssize_t rc = DEV_peb_read_locked(buffer, count);
    up(&peb_sem);
    return rc;
}

static ssize_t DEV_write_frame(const char __user *buffer, bool bch) {
    if (!peb_io_base) return -ENODEV;
    if (copy_from_user(DEV_tx_stage, buffer, PEB_TX_HDR_SIZE)) return -EFAULT;
    unsigned len = DEV_tx_stage[0] ? DEV_tx_stage[0] * 256u + DEV_tx_stage[1] : DEV_tx_stage[1];
    if (len > (bch ? PEB_BCH_BUF_SIZE : PEB_DCH_BUF_SIZE)) return -EINVAL;
    if (len && copy_from_user(DEV_tx_stage + PEB_TX_HDR_SIZE, buffer + PEB_TX_HDR_SIZE, len)) return -EFAULT;
    unsigned long flags;
    int rc;
    local_irq_save(flags);
    if (bch)
        rc = DEV_tx_frame(DEV_bch, DEV_T_L1_PEB_Bch_tx_buf, DEV_tx_stage + PEB_TX_HDR_SIZE, len);
    else
        rc = DEV_tx_frame(DEV_dch, DEV_T_L1_PEB_tx_buf, DEV_tx_stage + PEB_TX_HDR_SIZE, len);
    local_irq_restore(flags);
    return rc;
}

static ssize_t DEV_peb_write_locked(const char __user *buffer, size_t count) {
    unsigned long flags;
    switch (count) {
    case PEB_WR_DCH_FRAME: return DEV_write_frame(buffer, false);
    case PEB_WR_BCH_FRAME: return DEV_write_frame(buffer, true);
    case PEB_WR_BCH_RESET:
    case PEB_WR_BCH_RESET_ALT:
        local_irq_save(flags);
        DEV_BCH_reset_rings();
        local_irq_restore(flags);
        return 0;
    case PEB_WR_CRC4_LED: {
        PEB_CRC4_LED rec;
        if (copy_from_user(&rec, buffer, sizeof rec)) return -EFAULT;
        local_irq_save(flags);
        if (rec.crc4_check == 0 || rec.crc4_check == 1) DEV_g_crc4_check = rec.crc4_check;
        if (rec.crc4_alarm == 1 && (DEV_G_led_status & LED_CRC4))
            DEV_PRIL1_ServLedControl(LED_CRC4, 1);
        else if (rec.crc4_alarm == 0 && !(DEV_G_led_status & LED_CRC4))
            DEV_PRIL1_ServLedControl(LED_CRC4, 0);
        local_irq_restore(flags);
        return 0;
    }
    default: {
        if (count >= PEB_REG_COUNT) return -EINVAL;
        if (!peb_io_base) return -ENODEV;
        UC b;
        if (copy_from_user(&b, buffer, 1)) return -EFAULT;
        local_irq_save(flags);
        PEB_WRITE(count, b);
        local_irq_restore(flags);
        return 0;
    }
    }
}

static ssize_t peb_write(struct file *, const char __user *buffer, size_t count, loff_t *) {
    down(&peb_sem);
    ssize_t rc = DEV_peb_write_locked(buffer, count);
    up(&peb_sem);
    return rc;
}

static struct file_operations peb_fops = {
    .owner = THIS_MODULE,
    .read = peb_read,
    .write = peb_write,
    .ioctl = peb_ioctl,
    .open = peb_open,
    .release = peb_release,
};

/* ================= /dev/devgpio ================= */

/* One read-modify-write of a GPIO register under gpio0_lock. */
static void DEV_gpio_rmw(u32 off, u32 set, u32 clear) {
    unsigned long flags;
    spin_lock_irqsave(&gpio0_lock, flags);
    GPIO_WRITE(off, (GPIO_READ(off) & ~clear) | set);
    spin_unlock_irqrestore(&gpio0_lock, flags);
}

/* The peripheral reset clears the framer: a chunk in flight never gets
 * its XPR, queued frames have no framer left to go to, and a frame half
 * received is gone from its FIFO. */
static void DEV_framer_reset_flush(void) {
    unsigned long flags;
    local_irq_save(flags);
    for (unsigned i = 0; i < PEB_DCH_RING_SLOTS; ++i)
        if (DEV_T_L1_PEB_tx_buf[i].status == PEB_SLOT_PENDING) DEV_T_L1_PEB_tx_buf[i].status = PEB_SLOT_GOOD;
    for (unsigned i = 0; i < PEB_BCH_RING_SLOTS; ++i)
        if (DEV_T_L1_PEB_Bch_tx_buf[i].status == PEB_SLOT_PENDING) DEV_T_L1_PEB_Bch_tx_buf[i].status = PEB_SLOT_GOOD;
    DEV_PebQRear = DEV_PebQFront = 0;
    DEV_BchPebQRear = DEV_BchPebQFront = 0;
    DEV_PebTxBusy = 0;
    DEV_BchTxBusy = 0;
    DEV_PebTxOpen = 0;
    DEV_BchTxOpen = 0;
    DEV_PebRxSeen = DEV_BchRxSeen = 0;
    DEV_reset_slot(&DEV_T_L1_PEB_rx_buf[DEV_T_L1_PEB_rx_head]);
    DEV_reset_slot(&DEV_T_L1_PEB_Bch_rx_buf[DEV_T_L1_PEB_Bch_rx_head]);
    local_irq_restore(flags);
}

static int gpio_open(struct inode *, struct file *) {
    printk("%s Open\n", GPIO_DEV_NAME);
    return 0;
}

static int gpio_release(struct inode *, struct file *) {
    printk("%s Close\n", GPIO_DEV_NAME);
    return 0;
}

static ssize_t gpio_read(struct file *, char __user *buffer, size_t /*length*/, loff_t *) {
    UC sel[4];
    if (copy_from_user(sel, buffer, sizeof sel)) return -EFAULT;
    bool emac = sel[0] == 'E' && sel[1] == 'M' && sel[2] == 'A' && sel[3] == 'C';
    if (!(emac ? emac_io_base : gpio_io_base)) return -ENODEV;
    u32 v = emac ? readl(emac_io_base) : GPIO_READ(GPIO_REG_IN);
    return copy_to_user(buffer, &v, sizeof v) ? -EFAULT : 0;
}

static ssize_t gpio_write(struct file *, const char __user *, size_t, loff_t *) { return 0; }

static int DEV_gpio_request_irq(void) {
    int rc;
    if (!peb_io_base || !gpio_io_base)
        rc = -ENODEV;  /* the handler needs both windows */
    else if (DEV_irq_installed)
        rc = -EBUSY;
    else
        rc = request_irq(PEB_IRQ, soc_peb_interrupt, SA_SHIRQ, "Soc peb0", (void *)soc_peb_interrupt);
    if (rc) {
        printk("PEB IRQ0, setup fail! %d.....\n", rc);
        return rc;
    }
    DEV_irq_installed = 1;
    printk("PEB IRQ0, starting...\n");
    return 0;
}

static int gpio_ioctl(struct inode *, struct file *, unsigned int cmd, unsigned long arg) {
    bool bits = (cmd >= GPIO_EN_REG && cmd <= GPIO_PP_SET) || (cmd >= GPIO_CLK_SLAVE && cmd <= GPIO_RUN_LED_OFF) ||
                cmd == GPIO_CLK_MASTER;
    if (bits && !gpio_io_base) return -ENODEV;
    switch (cmd) {
    case GPIO_EN_REG:
        /* every output line driven: LEDs dark, framer clock master, reset
         * released, watchdog line high; the watchdog's disable bit stays */
        DEV_gpio_rmw(GPIO_REG_OE, GPIO_OUT_LINES, 0);
        DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_LINES & ~GPIO_OUT_WDT_DIS, 0);
        printk("GPIO_EN_REG \n");
        DEV_gpio_rmw(GPIO_REG_EN, GPIO_EN_PEB_IRQ, 0);
        break;
    case GPIO_WDT_HIGH: DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_WDT, 0); break;
    case GPIO_WDT_LOW: DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_WDT); break;
    case GPIO_WDT_DISABLE: DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_WDT_DIS, 0); break;
    case GPIO_WDT_ENABLE: DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_WDT_DIS); break;
    case GPIO_PP_RESET:
        DEV_gpio_rmw(GPIO_REG_OE, GPIO_OUT_PP_RESET, 0);
        DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_PP_RESET);
        DEV_framer_reset_flush();
        printk("GPIO_PP_RESET \n");
        break;
    case GPIO_PP_SET:
        DEV_gpio_rmw(GPIO_REG_OE, GPIO_OUT_PP_RESET, 0);
        DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_PP_RESET, 0);
        printk("GPIO_PP_SET \n");
        break;
    case GPIO_PEB_IRQ_ENABLE:
        return DEV_gpio_request_irq();
    case GPIO_EMAC_WRITE:
        if (!emac_io_base) return -ENODEV;
        writel((u32)arg, emac_io_base);
        break;
    case GPIO_EMAC_READ:
        if (!emac_io_base) return -ENODEV;
        if (arg >= DEV_EMAC_WINDOW || (arg & 3)) return -EINVAL;
        (void)readl((u8 __iomem *)emac_io_base + arg);
        break;
    case GPIO_CLK_SLAVE:
        DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_CLK_MASTER);
        printk("GPIO_CLK_SLAVE \n");
        break;
    case GPIO_L3_LED_ON: DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_L3_LED); break;
    case GPIO_L3_LED_OFF: DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_L3_LED, 0); break;
    case GPIO_L1_LED_ON: DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_L1_LED); break;
    case GPIO_L1_LED_OFF: DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_L1_LED, 0); break;
    case GPIO_ALL_LED_ON: DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_LEDS); break;
    case GPIO_ALL_LED_OFF: DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_LEDS, 0); break;
    case GPIO_RUN_LED_ON: DEV_gpio_rmw(GPIO_REG_OUT, 0, GPIO_OUT_RUN_LED); break;
    case GPIO_RUN_LED_OFF: DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_RUN_LED, 0); break;
    case GPIO_INT_LOCK:
        /* balanced: the kernel's disable nests, an unmatched enable is a bug */
        if (!DEV_irq_locked) {
            disable_irq(PEB_IRQ);
            DEV_irq_locked = 1;
        }
        printk("GPIO_INT_LOCK \n");
        break;
    case GPIO_INT_UNLOCK:
        if (DEV_irq_locked) {
            DEV_irq_locked = 0;
            enable_irq(PEB_IRQ);
        }
        printk("GPIO_INT_UNLOCK \n");
        break;
    case GPIO_CLK_MASTER:
        DEV_gpio_rmw(GPIO_REG_OUT, GPIO_OUT_CLK_MASTER, 0);
        printk("GPIO_CLK_MASTER \n");
        break;
    default: break;
    }
    return 0;
}

static struct file_operations gpio_fops = {
    .owner = THIS_MODULE,
    .read = gpio_read,
    .write = gpio_write,
    .ioctl = gpio_ioctl,
    .open = gpio_open,
    .release = gpio_release,
};

/* ================= module start and end ================= */

static void DEV_state_init(void) {
    memset(DEV_T_L1_PEB_tx_buf, 0, sizeof DEV_T_L1_PEB_tx_buf);
    memset(DEV_T_L1_PEB_rx_buf, 0, sizeof DEV_T_L1_PEB_rx_buf);
    memset(DEV_T_L1_PEB_Bch_tx_buf, 0, sizeof DEV_T_L1_PEB_Bch_tx_buf);
    memset(DEV_T_L1_PEB_Bch_rx_buf, 0, sizeof DEV_T_L1_PEB_Bch_rx_buf);
    memset(&DEV_L1TOL2Q, 0, sizeof DEV_L1TOL2Q);
    DEV_PebQRear = DEV_PebQFront = 0;
    DEV_T_L1_PEB_rx_head = DEV_T_L1_PEB_rx_tail = 0;
    DEV_BchPebQRear = DEV_BchPebQFront = 0;
    DEV_T_L1_PEB_Bch_rx_head = DEV_T_L1_PEB_Bch_rx_tail = 0;
    DEV_cause0 = 0;
    DEV_cause1 = 0;
    DEV_cause2 = 0;
    DEV_cause3 = 0;
    DEV_cause4 = 0;
    DEV_cause5 = 0;
    DEV_G_led_status = 0xFF;
    DEV_PRIL1_error_flag = 0;
    DEV_g_crc4_check = 1;
    DEV_PebTxBusy = 0;
    DEV_BchTxBusy = 0;
    DEV_PebTxOpen = 0;
    DEV_BchTxOpen = 0;
    DEV_PebRxDropped = DEV_BchRxDropped = DEV_PebTxUnderruns = 0;
    DEV_PebRxSeen = DEV_BchRxSeen = 0;
    DEV_irq_installed = 0;
    DEV_irq_locked = 0;
    DEV_gpio_registered = DEV_peb_registered = 0;
    peb_io_base = gpio_io_base = emac_io_base = 0;
}

static void DEV_unmap(void __iomem **base) {
    if (*base) iounmap(*base);
    *base = 0;
}

static int peb_init(void) {
    DEV_state_init();
    if (register_chrdev(GPIO_MAJOR, GPIO_DEV_NAME, &gpio_fops) >= 0) {
        DEV_gpio_registered = 1;
        printk("REGISTER device %s OK \n", "GPIO");
        emac_io_base = __ioremap(EMAC_PHYS_BASE, PEB_WINDOW_SIZE, 0);
        if (!emac_io_base) printk("EMAC : cannot map nand memory\n");
        gpio_io_base = __ioremap(GPIO_PHYS_BASE, PEB_WINDOW_SIZE, 0);
        if (!gpio_io_base) printk("\nBASE : map nand memory gpio= %x\n", 0u);
    } else {
        DEV_unmap(&emac_io_base);
        DEV_unmap(&gpio_io_base);
        printk("unable to get major %d for %s \n", GPIO_MAJOR, GPIO_DEV_NAME);
    }
    if (register_chrdev(PEB_MAJOR, PEB_DEV_NAME, &peb_fops) >= 0) {
        DEV_peb_registered = 1;
        printk("REGISTER device %s OK \n", "PEB");
        peb_io_base = __ioremap(PEB_PHYS_BASE, PEB_WINDOW_SIZE, 0);
        if (!peb_io_base) printk("\nBASE : map nand memory 1= %x\n", 0u);
    } else {
        DEV_unmap(&peb_io_base);
        printk("unable to get major %d for %s \n", PEB_MAJOR, PEB_DEV_NAME);
    }
    DEV_PRIL1_Init();
    return 0;
}

static void peb_exit(void) {
    if (DEV_irq_installed) {
        if (DEV_irq_locked) enable_irq(PEB_IRQ);
        free_irq(PEB_IRQ, (void *)soc_peb_interrupt);
        DEV_irq_installed = 0;
        DEV_irq_locked = 0;
    }
    /* only what this module registered: a major another driver holds stays */
    if (DEV_gpio_registered) unregister_chrdev(GPIO_MAJOR, GPIO_DEV_NAME);
    printk("UNREGISTER %s OK\n", GPIO_DEV_NAME);
    if (DEV_peb_registered) unregister_chrdev(PEB_MAJOR, PEB_DEV_NAME);
    printk("UNREGISTER %s OK\n", PEB_DEV_NAME);
    DEV_gpio_registered = DEV_peb_registered = 0;
    DEV_unmap(&peb_io_base);
    DEV_unmap(&gpio_io_base);
    DEV_unmap(&emac_io_base);
}

module_init(peb_init);
module_exit(peb_exit);
