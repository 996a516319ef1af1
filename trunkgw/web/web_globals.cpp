#include "web/web_globals.h"

std::atomic<uint8_t> g_bDownloading{0};
