#ifndef TESTS_UNIT_ISDN_FAKE_FRAMER_H
#define TESTS_UNIT_ISDN_FAKE_FRAMER_H
// An expectation fake of /dev/framerdrv and /dev/devgpio, registered with
// the kernel facade: it records every call and answers from a script, and
// can answer with a driver error, which the real module never does.
// D-channel records (codes 241) are kept whole both ways: a test queues
// any record for read 241, with whatever length bytes and status it
// wants, and finds every write-241 record as it was written.  B-channel
// records (read 244, write 243) the same way.
#include <stdint.h>

#include "framerdrv/peb2256.h"

extern "C" {

#define FAKE_LOG_MAX 4096
#define FAKE_DCH_MAX 512
#define FAKE_BCH_MAX 16

struct fake_dch_rec {
    unsigned size;  // bytes of the record
    uint8_t bytes[PEB_RX_DCH_RECORD_MAX];
};

struct fake_bch_rec {
    unsigned size;
    uint8_t bytes[PEB_RX_BCH_RECORD_MAX];
};

struct fake_framer {
    // answers
    uint8_t state;             // read code 243
    uint8_t led_status;        // read code 246
    uint8_t regs[256];         // register reads
    uint8_t prims[64];         // read code 242, oldest first
    unsigned prim_head, prim_count;
    uint32_t gpio_input;       // devgpio read
    long fail;                 // not 0: every call answers this (-EFAULT, -EIO...)
    // records
    unsigned nwrites;          // register writes and write codes (count, first byte, second byte)
    uint8_t writes[FAKE_LOG_MAX][3];
    unsigned nreads;           // read counts
    uint8_t reads[FAKE_LOG_MAX];
    unsigned read_after[FAKE_LOG_MAX]; // writes made before each read
    unsigned ngpio;            // devgpio requests
    unsigned gpio[FAKE_LOG_MAX];
    // read code 241, oldest first; when none is left the read answers 0xFF
    struct fake_dch_rec dch_in[FAKE_DCH_MAX];
    unsigned dch_in_head, dch_in_count;
    unsigned dch_reads;        // read-241 calls
    // write code 241: each record as written (header and frame)
    struct fake_dch_rec dch_out[FAKE_DCH_MAX];
    unsigned ndch_out;
    long dch_write_fail;       // not 0: write 241 answers this and keeps nothing
    // read code 244, oldest first; when none is left the read answers 0xFF 0xFF
    struct fake_bch_rec bch_in[FAKE_BCH_MAX];
    unsigned bch_in_head, bch_in_count;
    unsigned bch_reads;        // read-244 calls
    long bch_read_fail;        // not 0: read 244 answers this and takes nothing
    // write code 243: each record as written (header and frame)
    struct fake_bch_rec bch_out[FAKE_BCH_MAX];
    unsigned nbch_out;
};
extern struct fake_framer fake_fr;

int fake_framer_register(void);   // both devices; 0 or -errno
void fake_framer_unregister(void);
void fake_framer_push_prim(uint8_t primitive);
// Queues one record for read 241 (at most PEB_RX_DCH_RECORD_MAX bytes: a
// longer one is cut); 0, or -1 when the queue is full.
int fake_framer_push_dch(const uint8_t *record, unsigned size);
// The same for read 244 (at most PEB_RX_BCH_RECORD_MAX bytes, the most
// the driver writes).
int fake_framer_push_bch(const uint8_t *record, unsigned size);

}  // extern "C"
#endif
