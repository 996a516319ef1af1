#ifndef WEB_APP_WEB_APP_H
#define WEB_APP_WEB_APP_H
// What the web application's files share; everything runs on the web
// server's thread.
#include <stddef.h>
#include <stdint.h>

#include "services/config_store.h"

// Layer 3 of the ISDN stack: appends "Line %02d : U%d<BR>" for each
// B-channel first..last to the text already in text.
extern "C" void LAYER3_GetState(int first, int last, char *text);

namespace webapp {

// A buffer the store fills with any value or key name: it wants room
// beyond the text and its NUL.
constexpr size_t kConfigRoom = CONFIG_TEXT_MAX + 2;

// in with & < > " ' as entities, into out (size bytes with its NUL); cut
// before an entity or character that would not fit whole.
void HtmlEscape(const char *in, char *out, size_t size);

// The monotonic clock in ms (the wall clock is the main control board's).
uint64_t NowMs();

// .PASSWORD from peer (IPv4, host order): 1 when it matches; a miss holds
// the peer's next tries back for WEB_PW_HOLD_MS (answered as misses, not
// checked).
int CheckPeerPassword(uint32_t peer, const char *typed);
// Every peer's hold-back ends (a test's fresh start).
void ForgetMisses();

}  // namespace webapp
#endif
