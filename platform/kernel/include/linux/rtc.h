#ifndef KF_LINUX_RTC_H
#define KF_LINUX_RTC_H
/* Kernel facade: the kernel's broken-down time.  The fields mean what
 * struct tm's do (month from 0, years since 1900, day of year from 0);
 * this kernel has no helper that fills it. */
struct rtc_time {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
    int tm_yday;
    int tm_isdst;
};
#endif
