#ifndef KF_LINUX_STRING_H
#define KF_LINUX_STRING_H
/* Kernel facade: memcpy, strcpy, ... are the C library's. */
#include <string.h>
#endif
