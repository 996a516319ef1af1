// The page set the board's flash carries: a start that finds no
// /home/http/index.htm unpacks it there with the program's own pack
// reader, as the factory's install left it on a board.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board/board.h"
#include "trunkgw/web/merge/merge.h"

// the pack built from trunkgw/web/pages, in the image's read-only data
asm(".section .rodata\n"
    ".balign 16\n"
    "tg_web_pages:\n"
    ".incbin \"" TG_WEB_PAGES_PACK "\"\n"
    "tg_web_pages_end:\n"
    ".previous\n");
extern "C" const unsigned char tg_web_pages[], tg_web_pages_end[];

namespace board {

void install_web_pages() {
    static const char kIndex[] = "/home/http/index.htm";
    static const char kPack[] = "/home/http/webpages.pack";
    struct stat st;
    if (lstat(kIndex, &st) == 0) return;
    const size_t size = static_cast<size_t>(tg_web_pages_end - tg_web_pages);
    int fd = open(kPack, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    bool ok = fd >= 0 && write(fd, tg_web_pages, size) == static_cast<ssize_t>(size);
    if (fd >= 0) ok = close(fd) == 0 && ok;
    ok = ok && _HttpCommonHtmlProcess(kPack) == 1;
    unlink(kPack);
    fprintf(stderr, "board: web pages %s\n", ok ? "unpacked into /home/http" : "could not be unpacked");
}

}  // namespace board
