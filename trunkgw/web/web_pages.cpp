// The web application's callbacks.
#include "web/web_pages.h"

extern "C" int DefaultWebFileUploadCallback(int, int, const char *, int, const uint8_t *, int) { return 0; }
