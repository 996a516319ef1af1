#ifndef TESTS_SUPPORT_CONFIG_STORE_RESET_H
#define TESTS_SUPPORT_CONFIG_STORE_RESET_H
// Forgets the configuration store's memory state, as a restart does: the
// next call of the store loads its files again.
#include <stdint.h>
#include <stdlib.h>

#include <mutex>

extern std::recursive_mutex g_mtxConfig;
extern uint8_t *g_pcfConfig;
extern uint16_t g_wConfigBufferLength;
extern int g_iWhichFpLoaded;
extern uint8_t g_bChanged;

inline void tg_test_forget_config_store() {
    std::lock_guard<std::recursive_mutex> lk(g_mtxConfig);
    free(g_pcfConfig);
    g_pcfConfig = nullptr;
    g_wConfigBufferLength = 0;
    g_iWhichFpLoaded = 1;
    g_bChanged = 0;
}

#endif
