// The /proc/net/route reader (get_route, routeprint) on arbitrary text:
// this target builds netif.cpp itself with its fopen renamed to the stand-in
// below, which serves the input as the route file (the board's /proc/net
// is the kernel's own and cannot be written).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "pal/pal.h"
#include "services/netif.h"
#include "tests/fuzz/fuzz_main.h"

namespace {
std::string g_route;

int Print(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n;
}
}  // namespace

extern "C" FILE *tg_fuzz_route_fopen(const char *path, const char *mode) {
    if (strcmp(path, "/proc/net/route") != 0) return fopen(path, mode);
    if (g_route.empty()) return fopen("/dev/null", "r");
    return fmemopen(g_route.data(), g_route.size(), "r");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pal_log_clear();
    g_route.assign(reinterpret_cast<const char *>(data), size);
    int total = get_route(-1, nullptr);
    for (int i = 0; i < total && i < 64; ++i) {
        char dev[GET_ROUTE_DEV_SIZE + 8];
        memset(dev, 'x', sizeof dev);
        struct rtentry rt;
        memset(&rt, 0, sizeof rt);
        rt.rt_dev = dev;
        if (get_route(i, &rt) != i) __builtin_trap();
        if (rt.rt_dev != dev || strnlen(dev, GET_ROUTE_DEV_SIZE) == GET_ROUTE_DEV_SIZE) __builtin_trap();
    }
    if (routeprint(Print) != total) __builtin_trap();
    return 0;
}
