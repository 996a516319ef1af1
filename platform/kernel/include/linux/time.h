#ifndef KF_LINUX_TIME_H
#define KF_LINUX_TIME_H
/* Kernel facade: time of day. */
#include <sys/time.h>
#include <time.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif
/* The platform's time of day. */
void do_gettimeofday(struct timeval *tv);
/* Seconds the board adds to the time of day for wall-clock stamps. */
extern long soc_diff_time;
#ifdef __cplusplus
}
#endif
#endif
