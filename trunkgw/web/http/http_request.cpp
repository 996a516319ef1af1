// Requests: the request receiver, GET, url-encoded form posts, and the
// header lookups shared with the multipart receiver.
//
// A request is read up to its blank line (within nine receives of 200
// bytes) before it is answered, so that no unread input is left when the
// connection closes.  A form post is only taken from a page of this
// server: the peer's address is the only credential, so a page of another
// site could otherwise post in the user's name.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "services/print_lines.h"
#include "web/http/http_internal.h"

namespace http {
namespace {

constexpr int kReceiveGrowth = HTTP_RECEIVE_PIECE + 1;  // one receive and its NUL
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

// The word at the start of text: its length when a blank or "?" follows
// it, else 0.
int _HttpGetToken(const char *text) {
    size_t n = strcspn(text, " ?");
    return text[n] ? static_cast<int>(n) : 0;
}

// An unsigned decimal number of at most 32 bits, blanks already trimmed.
bool ParseLength(const char *text, uint32_t *out) {
    uint64_t v = 0;
    if (!*text) return false;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

struct Authority {
    char host[HTTP_REQUEST_MAX + 1];
    unsigned port;
};

// host[:port] (a bracketed IPv6 literal too, user information dropped).
bool ParseAuthority(const char *text, size_t len, unsigned default_port, Authority *a) {
    const char *at = static_cast<const char *>(memrchr(text, '@', len));
    if (at) {
        len -= static_cast<size_t>(at + 1 - text);
        text = at + 1;
    }
    const char *end = text + len;
    const char *colon = nullptr;
    if (len && text[0] == '[') {
        const char *close = static_cast<const char *>(memchr(text, ']', len));
        if (!close) return false;
        if (close + 1 < end && close[1] != ':') return false;
        colon = close + 1 < end ? close + 1 : nullptr;
    } else {
        colon = static_cast<const char *>(memchr(text, ':', len));
    }
    const char *host_end = colon ? colon : end;
    if (host_end == text) return false;
    memcpy(a->host, text, static_cast<size_t>(host_end - text));
    a->host[host_end - text] = '\0';
    a->port = default_port;
    if (colon && colon + 1 < end) {
        unsigned port = 0;
        for (const char *p = colon + 1; p < end; ++p) {
            if (*p < '0' || *p > '9') return false;
            port = port * 10 + static_cast<unsigned>(*p - '0');
            if (port > 65535) return false;
        }
        a->port = port;
    }
    return true;
}

// The scheme's host and port of an Origin or Referer value.
bool ParseUrl(const char *url, Authority *a) {
    unsigned port;
    const char *p;
    if (!strncasecmp(url, "http://", 7)) {
        port = kHttpPort;
        p = url + 7;
    } else if (!strncasecmp(url, "https://", 8)) {
        port = kHttpsPort;
        p = url + 8;
    } else {
        return false;  // "null" and other schemes never name this server
    }
    return ParseAuthority(p, strcspn(p, "/?#"), port, a);
}

// The post's Origin (or, without one, Referer) names the host and port it
// was sent to; a post naming neither passes.
bool SameSite(const char *headers, int len) {
    char value[HTTP_REQUEST_MAX + 1];
    if (!HeaderValue(headers, len, "Origin", value, sizeof value) &&
        !HeaderValue(headers, len, "Referer", value, sizeof value))
        return true;
    Authority from, to;
    if (!ParseUrl(value, &from) || !HeaderValue(headers, len, "Host", value, sizeof value) ||
        !ParseAuthority(value, strlen(value), kHttpPort, &to))
        return false;
    return from.port == to.port && !strcasecmp(from.host, to.host);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// In place: "+" a blank, "%" and two hex digits that byte; a "%" with
// fewer than two characters after it ends the value.
void UrlDecode(char *v) {
    char *out = v;
    for (const char *in = v; *in; ++in) {
        if (*in == '+') {
            *out++ = ' ';
        } else if (*in == '%') {
            if (!in[1] || !in[2]) break;
            int hi = HexDigit(in[1]), lo = HexDigit(in[2]);
            if (hi < 0 || lo < 0) {
                *out++ = '%';
                continue;
            }
            *out++ = static_cast<char>(hi << 4 | lo);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

void ParseUrlEncoded(HttpSocket *s, char *body) {
    const bool authenticated = IsAuthenticated(s);
    HttpPostVars vars;
    vars.iNumVars = 0;
    vars.achRedirectPage[0] = '\0';
    for (char *pair = body; pair && vars.iNumVars < HTTP_MAX_POST_VARS;) {
        char *next = strchr(pair, '&');
        if (next) *next++ = '\0';
        char *eq = strchr(pair, '=');
        char *value = pair + strlen(pair);
        if (eq) {
            *eq = '\0';
            value = eq + 1;
        }
        if (*pair) {
            UrlDecode(value);
            if (!authenticated && !PassesBeforeLogin(pair))
                TraceSkipped(pair, value);
            else
                vars.axVars[vars.iNumVars++] = {pair, value};
        }
        pair = next;
    }
    FinishPost(s, &vars, nullptr);
}

void _HttpProcessPost(HttpSocket *s) {
    const int len = s->iDataLength;
    const int hdr_end = HeaderEnd(s->pucData, len);
    const char *headers = reinterpret_cast<const char *>(s->pucData);
    if (hdr_end < 0) {
        if (_HttpStrStrNoCase(headers, "multipart/form-data"))
            mt_printf("Http multipart POST on socket %d waiting for additional header info\r\n", s->iSocket);
        return;
    }
    if (!SameSite(headers, hdr_end)) {
        mt_printf("Error! Http cross-site POST refused on socket %d\r\n", s->iSocket);
        _HttpCloseSocket(s);
        return;
    }
    char value[HTTP_REQUEST_MAX + 1];
    uint32_t length = 0;
    if (!HeaderValue(headers, hdr_end, "Content-Length", value, sizeof value)) return;  // nothing yet
    if (!ParseLength(value, &length)) {
        mt_printf("Error! Http bad Content-Length [%s] on socket %d\r\n", value, s->iSocket);
        _HttpCloseSocket(s);
        return;
    }
    if (length == 0) return;
    if (HeaderValue(headers, hdr_end, "Content-Type", value, sizeof value) &&
        _HttpStrStrNoCase(value, "multipart/form-data")) {
        StartMultipart(s, hdr_end, value);
        return;
    }
    if (static_cast<uint64_t>(hdr_end) + length > HTTP_REQUEST_MAX) {
        mt_printf("Error! Http POST of %u bytes does not fit on socket %d\r\n", length, s->iSocket);
        _HttpCloseSocket(s);
        return;
    }
    if (len < hdr_end + static_cast<int>(length)) return;  // the rest of the body first
    char *body = reinterpret_cast<char *>(s->pucData) + hdr_end;
    body[length] = '\0';
    ParseUrlEncoded(s, body);
}

void ProcessGet(HttpSocket *s, const char *after_method) {
    const char *path = after_method;
    while (*path == ' ') ++path;
    int len = _HttpGetToken(path);
    if (!len) {
        mt_printf("Error! Http get without a filename\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (HeaderEnd(s->pucData, s->iDataLength) < 0) return;  // the rest of the request first
    if (*path == '/') {
        ++path;
        --len;
    }
    char name[HTTP_REQUEST_MAX + 1];
    memcpy(name, path, static_cast<size_t>(len));
    name[len] = '\0';
    if (!name[0]) snprintf(name, sizeof name, "%s", g_chDefaultPage);
    mt_printf("Http GET for file %s on socket %d\r\n", name, s->iSocket);
    _HttpStartSendFile(s, name);
}

}  // namespace

int HeaderEnd(const uint8_t *data, int len) {
    for (int i = 0; i < len; ++i) {
        if (data[i] != '\n') continue;
        if (i + 1 < len && data[i + 1] == '\n') return i + 2;
        if (i + 2 < len && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
    }
    return -1;
}

bool HeaderValue(const char *headers, int len, const char *name, char *out, size_t outlen) {
    const char *end = headers + len;
    const char *p = static_cast<const char *>(memchr(headers, '\n', static_cast<size_t>(len)));
    const size_t nl = strlen(name);
    while (p && ++p < end) {  // from the line after the request line
        const char *eol = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *line_end = eol ? eol : end;
        if (static_cast<size_t>(line_end - p) > nl && !strncasecmp(p, name, nl) && p[nl] == ':') {
            const char *v = p + nl + 1;
            const char *ve = line_end;
            while (v < ve && (*v == ' ' || *v == '\t')) ++v;
            while (ve > v && (ve[-1] == '\r' || ve[-1] == ' ' || ve[-1] == '\t')) --ve;
            const size_t n = static_cast<size_t>(ve - v);
            if (n >= outlen) return false;
            memcpy(out, v, n);
            out[n] = '\0';
            return true;
        }
        p = eol;
    }
    return false;
}

void FinishPost(HttpSocket *s, HttpPostVars *vars, const char *result_page) {
    if (result_page) {
        _HttpRedirect(s, result_page);
        return;
    }
    const int result = vars->iNumVars ? g_pfnPost(s, vars) : 0;
    ApplyPostResult(s, result);
    if (result == HTTP_POST_SEND_DATA) {
        SendCallbackFile(s);
        return;
    }
    vars->achRedirectPage[HTTP_PAGE_NAME_LEN - 1] = '\0';
    _HttpRedirect(s, vars->achRedirectPage);
}

void ReceiveRequest(HttpSocket *s) {
    if (s->iBufferSize + kReceiveGrowth > HTTP_REQUEST_MAX) {
        mt_printf("Error! Http max buffer size reached\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (!s->pucData) s->pucData = static_cast<uint8_t *>(malloc(HTTP_REQUEST_MAX + 1));
    if (!s->pucData) {
        _HttpCloseSocket(s);
        return;
    }
    ssize_t n = recv(s->iSocket, s->pucData + s->iDataLength, HTTP_RECEIVE_PIECE, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        _HttpCloseSocket(s);
        return;
    }
    s->iBufferSize += kReceiveGrowth;
    s->iDataLength += static_cast<int>(n);
    s->pucData[s->iDataLength] = '\0';
    const char *request = reinterpret_cast<const char *>(s->pucData);
    const int word = _HttpGetToken(request);
    mt_printf("Http read %ld TokLen %d\r\n", static_cast<long>(n), word);
    if (!word) {
        mt_printf("Error! Http unable to decode request\r\n");
        _HttpCloseSocket(s);
    } else if (!strncasecmp(request, "GET ", 4)) {
        ProcessGet(s, request + 4);
    } else if (!strncasecmp(request, "POST ", 5)) {
        _HttpProcessPost(s);
    } else {
        mt_printf("Error! Http unknown request %.*s\r\n", word, request);
        _HttpCloseSocket(s);
    }
}

}  // namespace http
