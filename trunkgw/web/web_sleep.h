#ifndef WEB_WEB_SLEEP_H
#define WEB_WEB_SLEEP_H
/* Every pause of the web and upgrade code (the installer's breathing
 * pauses, retries, the download thread's 30-s waits) goes through
 * web_sleep_us, so a test can run them in virtual time. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*web_sleep_fn)(uint32_t usec);
/* Replaces the sleep (NULL: the real one) and returns the previous hook. */
web_sleep_fn web_set_sleep_hook(web_sleep_fn fn);
void web_sleep_us(uint32_t usec);

#ifdef __cplusplus
}
#endif
#endif
