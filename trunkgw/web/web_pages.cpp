// The web application's callbacks.  Until the pages land: no page
// variable is known, a post only redirects, every upload fails and the
// fault-log page cannot be built.
#include "web/web_pages.h"

extern "C" int DefaultWebSubstCallback(HttpSubstVar *) { return -1; }

extern "C" int DefaultWebPostCallback(HttpSocket *, HttpPostVars *) { return 0; }

extern "C" int DefaultWebFileUploadCallback(int, int, const char *, int, const uint8_t *, int) { return 0; }

extern "C" int LogViewGetPage(void) { return 0; }
