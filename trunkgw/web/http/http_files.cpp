// The web server engine's file operations, used by the download code and
// the web application, and the upload callback's registration.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "services/print_lines.h"
#include "web/http/http.h"
#include "web/http/http_internal.h"
#include "web/app/web_pages.h"

HttpFileUploadCallback g_pfnFileUpload = DefaultWebFileUploadCallback;
char HttpTempFileBuf[HTTP_TEMP_FILE_SIZE];

namespace {
std::atomic<uint32_t> g_uploadId{0};
constexpr size_t kUploadNameMax = 127;
}  // namespace

extern "C" HttpFileUploadCallback HttpFileUploadRegister(HttpFileUploadCallback pfn) {
    return http::ReplaceCallback(g_pfnFileUpload, pfn);
}

extern "C" uint32_t HttpCurrentUploadId(void) { return g_uploadId.load(); }
extern "C" void HttpSetCurrentUploadId(uint32_t id) { g_uploadId.store(id); }

extern "C" int _HttpFileNameCompare(const char *name, const char *mask) {
    if (!name || !mask) return 0;
    size_t ml = strlen(mask);
    if (ml == 0) {
        mt_printf("file compare error 2\r\n");
        return 0;
    }
    if (strlen(name) < ml) {
        mt_printf("file compare error 3\r\n");
        return 0;
    }
    for (size_t i = 0; i < ml; ++i) {
        if (mask[i] == '*') return 1;
        if (mask[i] == '?') continue;
        if (tolower(static_cast<unsigned char>(mask[i])) != tolower(static_cast<unsigned char>(name[i]))) return 0;
    }
    return 1;
}

extern "C" int _HttpFileFind(const char *dir, const char *mask, char *out) {
    if (!dir || !mask || !out) return 0;
    DIR *d = opendir(dir);
    if (!d) return 0;
    int found = 0;
    char path[PATH_MAX];
    for (struct dirent *e; !found && (e = readdir(d)) != nullptr;) {
        struct stat st;
        if (snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= static_cast<int>(sizeof path)) continue;
        if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (!_HttpFileNameCompare(e->d_name, mask)) continue;
        snprintf(out, NAME_MAX + 1, "%s", e->d_name);
        found = 1;
    }
    closedir(d);
    return found;
}

extern "C" int _HttpMaskFileDelete(const char *mask) {
    char name[NAME_MAX + 1], path[PATH_MAX];
    while (_HttpFileFind("/home", mask, name)) {
        snprintf(path, sizeof path, "%s/%s", "/home", name);
        if (unlink(path) != 0) return 0;
    }
    return 1;
}

extern "C" int _HttpLoadFile(const char *name) {
    memset(HttpTempFileBuf, 0, sizeof HttpTempFileBuf);
    char path[PATH_MAX];
    if (!name || snprintf(path, sizeof path, "%s/%s", "/home/http", name) >= static_cast<int>(sizeof path)) return 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        printf("wad file open error = [%s]\r\n", path);
        return 0;
    }
    struct stat st;
    int ok = 0;
    if (fstat(fd, &st) != 0 || st.st_size >= static_cast<off_t>(sizeof HttpTempFileBuf)) {
        printf("wad file size too big error = [%s]\r\n", path);
    } else if (read(fd, HttpTempFileBuf, static_cast<size_t>(st.st_size)) != st.st_size) {
        printf("wad file read size error = [%s]\r\n", path);
    } else {
        printf("wad file read success = [%s]\r\n", path);
        ok = 1;
    }
    close(fd);
    return ok;
}

extern "C" int _HttpGetFileName(const char *text, char *out) {
    if (!out) return 0;
    out[0] = '\0';
    if (!text) return 0;
    size_t end = strcspn(text, "\r\n");
    size_t start = 0;
    for (size_t i = 0; i < end; ++i)
        if (text[i] == '\\') start = i + 1;
    size_t n = 0;
    bool too_long = false;
    for (size_t i = start; i < end; ++i) {
        if (text[i] == '"') continue;
        if (n == kUploadNameMax) {
            too_long = true;
            break;
        }
        out[n++] = text[i];
    }
    out[too_long ? 0 : n] = '\0';
    mt_printf("Find name [%.*s] == > [%s]\r\n", static_cast<int>(end), text, out);
    return out[0] && strchr(out, '.') ? 1 : 0;
}

extern "C" int Is_Connected(int s) {
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    if (getpeername(s, reinterpret_cast<struct sockaddr *>(&peer), &len) == 0) return 1;
    int e = errno;
    mt_printf("Is_Connected [%d] error [%s]\r\n", s, strerror(e));
    return e == ENOTCONN ? 0 : 1;
}

extern "C" ssize_t _HttpSafeSend(int s, const void *data, size_t len, int flags) {
    if (Is_Connected(s) != 1) return -1;
    return send(s, data, len, flags | MSG_NOSIGNAL);
}

extern "C" char *_HttpStrStrNoCase(const char *text, const char *word) {
    if (!text || !word) return nullptr;
    size_t wl = strlen(word);
    for (const char *p = text;; ++p) {
        if (strncasecmp(p, word, wl) == 0) return const_cast<char *>(p);
        if (!*p) return nullptr;
    }
}
