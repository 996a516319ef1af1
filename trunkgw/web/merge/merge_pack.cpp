// The two file packs: web pages into /home/http, voice prompts into a set
// directory of /nand1/ppt.  A pack is a 2-byte file count N, then per file
// a 2-byte record header length H (name length + 4), a 4-byte data length,
// the name and the data.  The end-marker file always carries 200 bytes and
// ends the pack.  Every length is checked against the bytes there before
// anything is created for its record.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "web/merge/merge.h"
#include "web/merge/merge_internal.h"
#include "web/web_sleep.h"

namespace {

constexpr uint32_t kMarkerData = 200;

struct PackKind {
    const char *marker;
    bool prompt;  // per-file flush and traces; the pack is deleted afterwards
};
constexpr PackKind kHtml = {"zHtmlEnd.dat", false};
constexpr PackKind kPrompt = {"prompt.ver", true};

// Copies n bytes of the pack into a new file; false (the file gone) when
// the pack ends early or a write falls short.
bool copy_file(int pack, const char *path, uint32_t n, bool prompt) {
    int out = MergeFileOpen(path, O_CREAT | O_RDWR | O_TRUNC);
    if (out < 0) {
        if (prompt) MergeFile_printf(" VSF Prompt %s open error from merge file \r\n", path);
        return false;
    }
    std::vector<uint8_t> buf(MERGE_PIECE);
    bool ok = true;
    for (uint32_t left = n; ok && left > 0;) {
        int ask = static_cast<int>(left < MERGE_PIECE ? left : MERGE_PIECE);
        ok = merge::read_full(pack, buf.data(), static_cast<size_t>(ask)) && MergeFileWrite(out, ask, buf.data()) == ask;
        left -= static_cast<uint32_t>(ask);
    }
    if (ok && prompt) fsync(out);
    MergeFileClose(out);
    if (!ok) MergeFileRemove(path);
    return ok;
}

int unpack(const PackKind &kind, const char *pack, int set) {
    if (!pack) return 0;
    int fd = MergeFileOpen(pack, O_RDONLY);
    if (fd < 0) return 0;
    uint8_t head[6];
    bool ok = merge::read_full(fd, head, 2);
    if (!ok && kind.prompt) MergeFile_printf(" VSF Prompt File %s V File Num Read error!\r\n", pack);
    bool done = false;
    for (uint16_t count = ok ? merge::be16(head) : 0; ok && count > 0 && !done; --count) {
        ok = merge::read_full(fd, head, 6);
        uint16_t h = ok ? merge::be16(head) : 0;
        // the header length before the name: it bounds the name's read
        if (!ok || h < 5 || h - 4 > 255) {
            ok = false;
            break;
        }
        char name[256];
        size_t nl = h - 4u;
        if (!merge::read_full(fd, name, nl) || !merge::plain_name(name, nl)) {
            ok = false;
            break;
        }
        name[nl] = '\0';
        done = strcmp(name, kind.marker) == 0;
        uint32_t len = done ? kMarkerData : merge::be32(head + 2);
        char path[PATH_MAX];
        if (kind.prompt)
            snprintf(path, sizeof path, "%s/%d/%s", "/nand1/ppt", set, name);
        else
            snprintf(path, sizeof path, "%s/%s", "/home/http", name);
        struct stat st;
        if (lstat(path, &st) == 0) MergeFileRemove(path);
        ok = copy_file(fd, path, len, kind.prompt);
        if (ok && kind.prompt) MergeFile_printf(" VSF Prompt %s is extracted from merge file \r\n", name);
        if (ok && !done) web_sleep_us(merge::kPackPause);
    }
    if (ok && kind.prompt) MergeFile_printf(" VSF Prompt File Extract Success!\r\n");
    MergeFileClose(fd);
    if (kind.prompt) MergeFileRemove(pack);
    return ok ? 1 : 0;
}

}  // namespace

extern "C" int _HttpCommonHtmlProcess(const char *pack) { return unpack(kHtml, pack, 0); }

extern "C" int VSFPromptProcess(int set, const char *pack) { return unpack(kPrompt, pack, set); }
