#ifndef PLATFORM_HW_HW_MODELS_H
#define PLATFORM_HW_HW_MODELS_H
/* The board's chip models as one set: the PEB2256 framer with its E1 line,
 * the GPIO block with the watchdog, the EMAC register file and the crypto
 * engine, each registered with the kernel facade at its physical window. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_config {
    uint32_t    wdt_timeout_ms;   /* watchdog time-out; 0: 1600 ms */
    uint32_t    gpio_input;       /* input word (board issue bits 8-10, service switch bit 23) */
    uint32_t    emac_reg0;        /* EMAC register 0 at power-up */
    uint8_t     tx_paced;         /* 1: frames leave at 64 kbit/s; 0: at once */
    uint8_t     network_side;     /* the board's side in the capture: 1 network, 0 user */
    uint8_t     service_thread;   /* 1: a thread pumps the line and checks the watchdog */
    uint8_t     no_crypto;        /* 1: the board has no crypto engine */
    uint32_t    crypto_caps;      /* the engine's capability word; 0: MD5, SHA-1, SHA-256,
                                     DES, 3DES, AES (0x119C00) */
    const char *pcap_path;        /* D-channel capture; NULL: none */
    const char *line_path;        /* NULL: a socket pair (far end from hw_models_line_fd);
                                     else connect to this SOCK_SEQPACKET socket */
};

/* The launcher's settings, from the environment: TG_BOARD_INPUT, the GPIO
 * input word (board issue bits 8-10, service switch bit 23),
 * TG_WDT_TIMEOUT_MS, the watchdog time-out (100-3600000), and TG_E1_LINE,
 * the SOCK_SEQPACKET socket of the line's far end (line_path; a relative
 * name is taken from the board root).  Unset ones leave cfg as it is; 0,
 * or -EINVAL when one is out of range (that one is left as it is too, and
 * named on standard error). */
int  hw_config_from_env(struct hw_config *cfg);
/* Creates the models and registers their windows (framer 0x11400000,
 * GPIO 0x10070000, EMAC 0x100de000, crypto engine 0x100E0000, which
 * crypto_query then hands out).  0, or -errno (nothing left set up).
 * cfg NULL: defaults. */
int  hw_models_start(const struct hw_config *cfg);
/* Unregisters and destroys the models (stops the service thread). */
void hw_models_stop(void);
/* Far end of the line socket pair (owned by the caller once taken: the
 * second call returns -1); -1 with line_path or when not started. */
int  hw_models_take_line_fd(void);
/* One service pass: applies the line's waiting records, moves paced
 * transmit on by the monotonic time since the last pass, checks the
 * watchdog.  Tests call it instead of running the service thread. */
void hw_models_poll(void);
/* Called when the watchdog restarts the board; NULL restores the default
 * (the image exits with BOARD_RESTART_STATUS). */
void hw_set_restart_hook(void (*fn)(void *ctx), void *ctx);
void hw_gpio_set_input(uint32_t word);

#ifdef __cplusplus
}

namespace hw {
class Peb2256Model;
class E1Line;
class GpioModel;
class Watchdog;
class EmacModel;
class CryptoEngineModel;
struct Models {
    Peb2256Model *framer;
    E1Line *line;
    GpioModel *gpio;
    Watchdog *watchdog;
    EmacModel *emac;
    CryptoEngineModel *crypto;   /* nullptr with no_crypto */
};
/* The running set, or nullptr. */
Models *models();
}  // namespace hw
#endif

#endif
