// Responses: files of the web root (page variables replaced in html and
// script files), prepared pages and the redirect page.
//
// A substituted file is announced as its size plus HTTP_EXPANSION bytes
// before its body goes out: its values' growth is taken from that
// allowance piece by piece, and what is left of it follows the file as
// carriage returns, so the body is always exactly the announced length.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "services/print_lines.h"
#include "web/http/http_internal.h"
#include "web/app/web_pages.h"

namespace http {
namespace {

const char kHeader[] =
    "HTTP/1.0 200 OK\r\nCache-control: no-cache\r\nPragma: no-cache\r\nExpires: \"Mon, 06 Jan 1990 00:00:01 "
    "GMT\"\r\nContent-length: %d\r\nContent-type: %s\r\n\r\n";
const char kRedirectPage[] =
    "<html><head>\r\n<meta http-equiv=\"refresh\" content=\"0; URL=%s\">\r\n<title></title></head><body></body>"
    "</html>\r\n";
constexpr int kRedirectBuffer = 619;
static_assert(sizeof kRedirectPage - 2 + HTTP_PAGE_NAME_LEN <= kRedirectBuffer);
constexpr int kHeaderMax = 512;
constexpr char kPageNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";

const char *const kContentType[] = {"text/html", "image/gif", "image/jpeg", "image/png", "application/x-javascript",
                                    "text/css"};
const struct {
    const char *prefix;
    int type;
} kExtensions[] = {{"HTM", HTTP_FILETYPE_HTML}, {"GIF", HTTP_FILETYPE_GIF},   {"JPG", HTTP_FILETYPE_JPEG},
                   {"PNG", HTTP_FILETYPE_PNG},  {"JS", HTTP_FILETYPE_SCRIPT}, {"CSS", HTTP_FILETYPE_CSS}};

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// The request buffer goes; the slot sends from now on.
void StartSending(HttpSocket *s, bool raw) {
    free(s->pucData);
    s->pucData = nullptr;
    s->iDataLength = 0;
    s->iBufferSize = 0;
    s->hssState = HTTPSOCKETSTATE_SENDING;
    s->bHeaderSent = 0;
    s->bFileDone = 0;
    s->bRawDataSend = raw;
    Renew(s);
}

bool SendHeader(HttpSocket *s, int content_length) {
    char header[kHeaderMax];
    const int n = snprintf(header, sizeof header, kHeader, content_length, kContentType[s->iFileType]);
    const ssize_t sent = _HttpSafeSend(s->iSocket, header, static_cast<size_t>(n), 0);
    if (sent != n) {
        mt_printf("Http failed to send header on %d, %d of %d sent (errno %d)\r\n", s->iSocket,
                  static_cast<int>(sent), n, errno);
        _HttpCloseSocket(s);
        return false;
    }
    mt_printf("Http header sent on socket %d\r\n", s->iSocket);
    s->bHeaderSent = 1;
    return true;
}

// Sends what the buffer holds and keeps the rest at its start; false when
// the slot was closed.
bool SendBuffered(HttpSocket *s, const char *trace) {
    const ssize_t sent = _HttpSafeSend(s->iSocket, s->pucData, static_cast<size_t>(s->iDataLength), 0);
    if (sent < 0) {
        if (WouldBlock()) return true;
        _HttpCloseSocket(s);
        return false;
    }
    mt_printf(trace, static_cast<int>(sent), s->iSocket);
    s->iDataLength -= static_cast<int>(sent);
    memmove(s->pucData, s->pucData + sent, static_cast<size_t>(s->iDataLength));
    if (sent > 0) Renew(s);
    return true;
}

enum class Piece { Loaded, Done, Failed };

// The next piece of the file into the empty buffer, or after the file the
// filler bytes of the allowance left.
Piece LoadPiece(HttpSocket *s) {
    char *buf = reinterpret_cast<char *>(s->pucData);
    if (!s->bFileDone) {
        const int want = s->bSubstitute ? s->iBufferSize - HTTP_EXPANSION : s->iBufferSize;
        const ssize_t n = read(s->iFile, buf, static_cast<size_t>(want));
        if (n < 0) return Piece::Failed;
        if (n > 0) {
            int held = 0;
            s->iDataLength = s->bSubstitute ? _HttpSubstVariables(buf, static_cast<int>(n), s->iBufferSize,
                                                                  &s->iExpansionLeft, &held)
                                            : static_cast<int>(n);
            if (held && lseek(s->iFile, -held, SEEK_CUR) < 0) return Piece::Failed;
            return Piece::Loaded;
        }
        s->bFileDone = 1;
    }
    if (s->iExpansionLeft <= 0) return Piece::Done;
    const int n = s->iExpansionLeft < s->iBufferSize ? s->iExpansionLeft : s->iBufferSize;
    memset(buf, '\r', static_cast<size_t>(n));
    mt_printf("Sending %d expansion filler bytes\r\n", n);
    s->iExpansionLeft -= n;
    s->iDataLength = n;
    return Piece::Loaded;
}

void CouldNotAccess(HttpSocket *s) {
    mt_printf("Error! Http could not access file\r\n");
    _HttpCloseSocket(s);
}

void FirstFilePass(HttpSocket *s) {
    if (s->iFile < 0) {
        mt_printf("Error! Http file not found\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (lseek(s->iFile, 0, SEEK_CUR) < 0) {
        CouldNotAccess(s);
        return;
    }
    const off_t size = lseek(s->iFile, 0, SEEK_END);
    if (size < 0 || size > INT_MAX - HTTP_EXPANSION || lseek(s->iFile, 0, SEEK_SET) != 0) {
        CouldNotAccess(s);
        return;
    }
    mt_printf("Http file size is %d\r\n", static_cast<int>(size));
    s->iExpansionLeft = s->bSubstitute ? HTTP_EXPANSION : 0;
    const int content_length = static_cast<int>(size) + s->iExpansionLeft;
    s->iBufferSize = content_length < HTTP_SEND_BUFFER ? content_length : HTTP_SEND_BUFFER;
    s->pucData = static_cast<uint8_t *>(malloc(static_cast<size_t>(s->iBufferSize) + 1));
    if (!s->pucData || LoadPiece(s) == Piece::Failed) {
        CouldNotAccess(s);
        return;
    }
    SendHeader(s, content_length);
}

// An empty name (the default) or an optional "/" and a name a GET would
// serve, of plain characters: never markup, never another site.
const char *RedirectTarget(const char *page) {
    if (!page[0]) return "/";
    const char *name = page[0] == '/' ? page + 1 : page;
    const size_t n = strlen(name);
    if (!n) return page;
    if (n >= HTTP_MAX_FILENAME || strspn(name, kPageNameChars) != n || strstr(name, "..") || _HttpFileType(name) < 0)
        return "/";
    return page;
}

}  // namespace

void _HttpStartSendFile(HttpSocket *s, const char *name) {
    if (strlen(name) >= HTTP_MAX_FILENAME || strchr(name, '/') || strstr(name, "..")) {
        _HttpCloseSocket(s);
        return;
    }
    const int type = _HttpFileType(name);
    if (type < 0) {
        mt_printf("Unknown file type :%s\r\n", name);
        _HttpCloseSocket(s);
        return;
    }
    const char *file = name;
    if (!strcmp(name, "logout.htm")) {
        g_dwAuthenticatedNode.store(0);
        file = g_chDefaultPage;
    }
    if (!IsAuthenticated(s) && type == HTTP_FILETYPE_HTML) {
        file = g_chPasswordPage;
    } else if (!strcmp(file, HTTP_LOG_PAGE)) {
        if (LogViewGetPage())
            file = HTTP_LOG_VIEW_FILE;
        else
            printf("_HttpStartSendFile : log html file Read fail \r\n");
    }
    char path[sizeof HTTP_WEB_ROOT + HTTP_MAX_FILENAME + 1];
    snprintf(path, sizeof path, "%s/%s", HTTP_WEB_ROOT, file);
    StartSending(s, false);
    s->iFile = open(path, O_RDONLY | O_NOFOLLOW);
    s->iFileType = type;
    s->bSubstitute = type == HTTP_FILETYPE_HTML || type == HTTP_FILETYPE_SCRIPT;
}

void SendCallbackFile(HttpSocket *s) {
    StartSending(s, false);
    s->iFileType = HTTP_FILETYPE_HTML;
    s->bSubstitute = 0;
}

void _HttpSendFileChunk(HttpSocket *s) {
    if (!s->bHeaderSent) {
        FirstFilePass(s);
        return;
    }
    if (!s->pucData) {
        mt_printf("Http Error! trying to send null data\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (s->iDataLength == 0) {
        switch (LoadPiece(s)) {
        case Piece::Failed:
            CouldNotAccess(s);
            return;
        case Piece::Done:
            _HttpCloseSocket(s);
            return;
        case Piece::Loaded:
            if (s->iDataLength == 0) return;  // its values took the whole piece
            break;
        }
    }
    SendBuffered(s, "Http sent %d bytes of file on socket %d\r\n");
}

void _HttpSendRawDataChunk(HttpSocket *s) {
    if (!s->bHeaderSent) {
        SendHeader(s, s->iDataLength);
        return;
    }
    if (SendBuffered(s, "Http sent %d bytes of raw data on socket %d\r\n") && s->iDataLength == 0)
        _HttpCloseSocket(s);
}

void _HttpRedirect(HttpSocket *s, const char *page) {
    const char *target = RedirectTarget(page);
    StartSending(s, true);
    s->iFileType = HTTP_FILETYPE_HTML;
    mt_printf("Http redirection to file %s on socket %d\r\n", target, s->iSocket);
    s->pucData = static_cast<uint8_t *>(malloc(kRedirectBuffer));
    if (!s->pucData) {
        _HttpCloseSocket(s);
        return;
    }
    s->iBufferSize = kRedirectBuffer;
    s->iDataLength = snprintf(reinterpret_cast<char *>(s->pucData), kRedirectBuffer, kRedirectPage, target);
}

}  // namespace http

extern "C" int _HttpFileType(const char *name) {
    const char *dot = strrchr(name, '.');
    if (!dot) return -1;
    for (const auto &e : http::kExtensions)
        if (!strncasecmp(dot + 1, e.prefix, strlen(e.prefix))) return e.type;
    return -1;
}

extern "C" int _HttpSubstVariables(char *data, int length, int room, int *expansion_left, int *held_back) {
    data[length] = '\0';
    int len = length;
    int pos = 0;     // text before pos is done; from pos on it is the file's own
    int growth = 0;  // of this piece so far
    int held = 0;
    while (char *open = strstr(data + pos, "$$")) {
        const int p = static_cast<int>(open - data);
        char *close = strstr(open + 2, "$$");
        if (!close) {
            mt_printf("No matching $$ found (partial=%s)\r\n", open);
            // cut by the piece's end, so read again with the next piece; at
            // a piece's start it would never close within one: plain text
            if (p > 0) held = len - p;
            break;
        }
        const int c = static_cast<int>(close - data);
        HttpSubstVar var;
        var.pchVarName = open + 2;
        var.achValue[0] = '\0';
        *close = '\0';
        const int found = g_pfnSubst(&var);
        if (found < 0) mt_printf("Variable lookup for %s failed\r\n", open + 2);
        *close = '$';
        if (found < 0) {
            pos = c + 2;
            continue;
        }
        var.achValue[HTTP_SUBST_VALUE_LEN - 1] = '\0';
        const int vl = static_cast<int>(strlen(var.achValue));
        const int g = vl - (c + 2 - p);
        const bool over_allowance = growth + g > *expansion_left;
        if (over_allowance || len + g > room) {
            mt_printf("Exceeded buffer length\r\n");
            if (!over_allowance && p > 0) {  // whole with the next piece
                held = len - p;
                break;
            }
            pos = c + 2;  // the token stays
            continue;
        }
        memmove(data + p + vl, data + c + 2, static_cast<size_t>(len - (c + 2) + 1));
        memcpy(data + p, var.achValue, static_cast<size_t>(vl));
        len += g;
        growth += g;
        pos = p + vl;
    }
    // a lone "$" at the end may open a token the next piece closes
    if (!held && length > 1 && len > pos && data[len - 1] == '$') held = 1;
    len -= held;
    data[len] = '\0';
    *expansion_left -= growth;
    *held_back = held;
    return len;
}
