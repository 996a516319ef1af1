#ifndef WEB_WEB_SLEEP_H
#define WEB_WEB_SLEEP_H
/* Every pause of the web and upgrade code (the installer's breathing
 * pauses, retries, the download thread's 30-s waits, the clients' waits on
 * their sockets) goes through web_sleep_us or web_poll, so a test can run
 * them in virtual time. */
#include <poll.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*web_sleep_fn)(uint32_t usec);
/* Replaces the sleep (NULL: the real one) and returns the previous hook. */
web_sleep_fn web_set_sleep_hook(web_sleep_fn fn);
void web_sleep_us(uint32_t usec);
/* poll() bounded by timeout_ms.  With a hook installed: a poll that does
 * not wait, and when nothing is ready the hook sleeps the whole timeout
 * and one more poll that does not wait tells what came meanwhile. */
int web_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);

#ifdef __cplusplus
}
#endif
#endif
