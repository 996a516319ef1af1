#ifndef WEB_HTTP_HTTP_INTERNAL_H
#define WEB_HTTP_HTTP_INTERNAL_H
// What the engine's files share; everything here runs on the server thread.
#include <stddef.h>
#include <stdint.h>

#include "web/http/http.h"

namespace http {

// A callback registration: a missing callback is refused (nullptr).
template <typename F>
F ReplaceCallback(F &slot, F pfn) {
    if (!pfn) return nullptr;
    F old = slot;
    slot = pfn;
    return old;
}

// The monotonic clock: slot time-outs in ms, the login's expiry in seconds
// (the main control board sets the wall clock; a jump must not touch them).
uint64_t NowMs();
inline uint32_t NowSeconds() { return static_cast<uint32_t>(NowMs() / 1000); }
inline void Renew(HttpSocket *s) { s->qwTimeout = NowMs() + HTTP_TIMEOUT_MS; }

// Authentication off, or the request comes from the authenticated peer
// within its period (which it renews); an expired login is dropped here.
bool IsAuthenticated(HttpSocket *s);
// Before login only these fields reach the application; others are traced
// as skipped (a new password's value masked).
bool PassesBeforeLogin(const char *name);
void TraceSkipped(const char *name, const char *value);

// A POST callback's result: the login and authentication switches.
void ApplyPostResult(HttpSocket *s, int result);

// Calls g_pfnFileUpload with the slot's upload id current.
int CallUpload(HttpSocket *s, int type, int number, const char *name, int flags, const uint8_t *data, int len);

// Form fields complete: with a result page the browser goes there;
// otherwise the POST callback gets the fields (none: no call), its result
// is applied and the browser is redirected (or sent the callback's file).
void FinishPost(HttpSocket *s, HttpPostVars *vars, const char *result_page);

// The blank line ending the headers: the offset after it, or -1.
int HeaderEnd(const uint8_t *data, int len);
// The value of header `name` among the header lines headers[0..len),
// blanks trimmed; false when absent or longer than outlen - 1.
bool HeaderValue(const char *headers, int len, const char *name, char *out, size_t outlen);

// Receivers of a RECEIVING slot.
void ReceiveRequest(HttpSocket *s);
void _HttpProcessMultipartPost(HttpSocket *s, bool receive);
// Releases an upload in progress; an open file part is aborted first.
void FreeMultipart(HttpSocket *s);
// Starts the multipart upload of a POST whose headers end at hdr_end.
void StartMultipart(HttpSocket *s, int hdr_end, const char *content_type);

// Senders of a SENDING slot.
void _HttpStartSendFile(HttpSocket *s, const char *name);
void _HttpSendFileChunk(HttpSocket *s);
void _HttpSendRawDataChunk(HttpSocket *s);
void _HttpRedirect(HttpSocket *s, const char *page);
// A file the POST callback opened on the slot, sent as an html page.
void SendCallbackFile(HttpSocket *s);

void _HttpCloseSocket(HttpSocket *s);

}  // namespace http
#endif
