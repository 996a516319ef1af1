#ifndef WEB_WEB_GLOBALS_H
#define WEB_WEB_GLOBALS_H
#include <stdint.h>

#include <atomic>

/* 1 while a firmware download runs; the service loop and the ISDN
 * threads idle meanwhile. */
extern "C" std::atomic<uint8_t> g_bDownloading;

#endif
