#ifndef BENCH_SUPPORT_CRYPTO_DRIVER_H
#define BENCH_SUPPORT_CRYPTO_DRIVER_H
// The media path module's crypto driver started on the engine model, its
// strict checks off (they cost what the board's engine never spends).
#include <stdio.h>

#include "platform/hw/crypto_engine_model.h"

#include "netrelay/crypto.h"
#undef min
#undef max
#undef current

namespace tg_bench {

// false, with a line on stderr, when there is no engine; info holds the
// driver's capability text.
inline bool start_crypto_driver(hw::CryptoEngineModel &engine, char (&info)[CRYPTO_INFO_LEN]) {
    if (engine.start() != 0 || crypto_init(1, info) != 0) {
        fprintf(stderr, "no crypto engine\n");
        return false;
    }
    engine.set_strict(false);
    return true;
}

}  // namespace tg_bench
#endif
