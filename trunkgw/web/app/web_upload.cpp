// The upload callback the engine starts with, in an object of its own: the
// download code links the engine's file operations without the pages.
#include "web/app/web_pages.h"

extern "C" int DefaultWebFileUploadCallback(int, int, const char *, int, const uint8_t *, int) { return 0; }
