#ifndef ISDN_COMMON_ISDN_SYS_H
#define ISDN_COMMON_ISDN_SYS_H
/* Board services the stack uses: trace lines and the thread-name registry. */
#if __has_include("services/print_lines.h")
#include "services/print_lines.h"
#else
extern "C" int mt_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
#if __has_include("services/bootenv.h")
#include "services/bootenv.h"
#else
extern "C" int setthreadname(const char *name);
#endif
#endif
