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
/* poll() bounded by timeout_ms.  With a hook installed: polls that do not
 * wait, the hook sleeping 10 ms between them, until something is ready or
 * the timeout has been slept. */
int web_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);

#ifdef __cplusplus
}
#endif
#endif
