#ifndef TESTS_UNIT_ISDN_FAKE_FRAMER_H
#define TESTS_UNIT_ISDN_FAKE_FRAMER_H
// An expectation fake of /dev/framerdrv and /dev/devgpio, registered with
// the kernel facade: it records every call and answers from a script, and
// can answer with a driver error, which the real module never does.
#include <stdint.h>

extern "C" {

#define FAKE_LOG_MAX 4096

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
};
extern struct fake_framer fake_fr;

int fake_framer_register(void);   // both devices; 0 or -errno
void fake_framer_unregister(void);
void fake_framer_push_prim(uint8_t primitive);

}  // extern "C"
#endif
