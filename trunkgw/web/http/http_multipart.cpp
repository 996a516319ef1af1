// Multipart form posts (RFC 7578): form fields and one file part whose
// data goes to the upload callback piece by piece.
//
// The request buffer becomes a window of HTTP_REQUEST_MAX bytes that
// begins with the CRLF ending the headers, so every delimiter, the first
// too, is searched as CRLF "--" boundary.  A delimiter lies wholly inside
// the window once it starts in the first HTTP_MULTIPART_PIECE bytes of a
// full one, so handing those bytes on never cuts one.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "services/print_lines.h"
#include "web/http/http_internal.h"

struct HttpMultipartInfo {
    char achDelimiter[4 + HTTP_BOUNDARY_MAX + 1];  // CRLF and the boundary ("--" and its value)
    int iDelimiterLength;
    int iPieceFlags;                // HTTP_UPLOAD_FIRST until a piece was handed on
    int iWriteLocation;             // bytes held in the window
    HttpPostVars xFormFields;       // copies, freed with the record
    char *pchUploadFileName;        // while a file part's data comes
    const char *pchResultPage;      // once the file part is complete
    int iUploadType;
    int iUploadNumber;
    bool bSkipping;                 // a part refused before login: its data is dropped
    bool bAuthenticated;
};

namespace http {
namespace {

constexpr char kDisposition[] = "Content-Disposition: form-data; name=";
constexpr char kFileName[] = "filename=";

void FreeInfo(HttpMultipartInfo *m) {
    for (int i = 0; i < m->xFormFields.iNumVars; ++i) {
        free(m->xFormFields.axVars[i].pchName);
        free(m->xFormFields.axVars[i].pchValue);
    }
    free(m->pchUploadFileName);
    free(m);
}

// Drops the first n bytes of the window.
void Shift(HttpSocket *s, int n) {
    HttpMultipartInfo *m = s->pxMultipartInfo;
    memmove(s->pucData, s->pucData + n, static_cast<size_t>(m->iWriteLocation - n));
    m->iWriteLocation -= n;
}

// A quoted parameter value (or an unquoted one, to ";" or a blank).
void ParamValue(const char *p, char *out, size_t outlen) {
    size_t n;
    if (*p == '"') {
        ++p;
        n = strcspn(p, "\"\r\n");
    } else {
        n = strcspn(p, "; \t\r\n");
    }
    if (n >= outlen) n = outlen - 1;
    memcpy(out, p, n);
    out[n] = '\0';
}

void Complete(HttpSocket *s) {
    HttpMultipartInfo *m = s->pxMultipartInfo;
    const int sock = s->iSocket;
    s->pxMultipartInfo = nullptr;
    FinishPost(s, &m->xFormFields, m->pchResultPage);
    FreeInfo(m);
    mt_printf("Multipart POST on socket %d complete!\r\n", sock);
}

// The window starts with a delimiter that is no closing one: takes the
// part's header and, for a plain field, its value.  false: more bytes first.
bool TakePart(HttpSocket *s) {
    HttpMultipartInfo *m = s->pxMultipartInfo;
    const char *w = reinterpret_cast<const char *>(s->pucData);
    const int wl = m->iWriteLocation;
    const int after = m->iDelimiterLength;
    const char *end = static_cast<const char *>(memmem(w + after, static_cast<size_t>(wl - after), "\r\n\r\n", 4));
    char header[HTTP_REQUEST_MAX + 1];
    const char *disposition = nullptr;
    if (end) {
        const size_t hl = static_cast<size_t>(end + 2 - (w + after));
        memcpy(header, w + after, hl);
        header[hl] = '\0';
        disposition = _HttpStrStrNoCase(header, kDisposition);
    }
    if (!disposition) {
        mt_printf("Waiting for multipart header description on socket %d\r\n", s->iSocket);
        return false;
    }
    const int data = static_cast<int>(end + 4 - w);
    const char *file = _HttpStrStrNoCase(header, kFileName);
    const char *line_end = nullptr;
    if (!file) {
        line_end = static_cast<const char *>(memmem(w + data, static_cast<size_t>(wl - data), "\r\n", 2));
        if (!line_end) {
            mt_printf("Waiting for multipart variable value on socket %d\r\n", s->iSocket);
            return false;
        }
    }
    char name[HTTP_REQUEST_MAX + 1], value[HTTP_REQUEST_MAX + 1];
    ParamValue(disposition + strlen(kDisposition), name, sizeof name);
    if (file) {
        ParamValue(file + strlen(kFileName), value, sizeof value);
    } else {
        const size_t vl = static_cast<size_t>(line_end - (w + data));
        memcpy(value, w + data, vl);
        value[vl] = '\0';
    }
    if (!m->bAuthenticated && !PassesBeforeLogin(name)) {
        TraceSkipped(name, value);
        m->bSkipping = file != nullptr;
        Shift(s, file ? data : static_cast<int>(line_end - w));
        return true;
    }
    HttpPostVars &f = m->xFormFields;
    if (f.iNumVars < HTTP_MAX_POST_VARS) {
        f.axVars[f.iNumVars].pchName = strdup(name);
        f.axVars[f.iNumVars].pchValue = strdup(value);
        if (f.axVars[f.iNumVars].pchName && f.axVars[f.iNumVars].pchValue) {
            ++f.iNumVars;
        } else {
            free(f.axVars[f.iNumVars].pchName);
            free(f.axVars[f.iNumVars].pchValue);
        }
    }
    if (!strcmp(name, gastrUploadType[1].pchName)) {
        m->iUploadType = gastrUploadType[1].iType;
        m->iUploadNumber = static_cast<int>(strtol(value, nullptr, 10));
    }
    if (file) {
        free(m->pchUploadFileName);
        m->pchUploadFileName = strdup(value);
        m->iPieceFlags = HTTP_UPLOAD_FIRST;
        Shift(s, data);
    } else {
        Shift(s, static_cast<int>(line_end - w));
    }
    return true;
}

// The file part's last piece lies before the delimiter at b.
void EndFilePart(HttpSocket *s, int b) {
    HttpMultipartInfo *m = s->pxMultipartInfo;
    const int r = CallUpload(s, m->iUploadType, m->iUploadNumber, m->pchUploadFileName,
                             HTTP_UPLOAD_LAST | (m->iPieceFlags & HTTP_UPLOAD_FIRST), s->pucData, b);
    mt_printf("Multipart file POST on socket %d complete\r\n", s->iSocket);
    if (r == 1) {
        mt_printf("File Upload Success\r\n");
        m->pchResultPage = "upsuccess.htm";
    } else {
        mt_printf("File Upload Fail\r\n");
        m->pchResultPage = "upfail.htm";
    }
    free(m->pchUploadFileName);
    m->pchUploadFileName = nullptr;
    m->iPieceFlags = 0;
}

// Works through the window; the slot may be closed or answered after it.
void Scan(HttpSocket *s) {
    HttpMultipartInfo *m = s->pxMultipartInfo;
    for (;;) {
        const uint8_t *hit = static_cast<const uint8_t *>(memmem(
            s->pucData, static_cast<size_t>(m->iWriteLocation), m->achDelimiter, static_cast<size_t>(m->iDelimiterLength)));
        if (!hit) break;
        const int b = static_cast<int>(hit - s->pucData);
        if (m->pchUploadFileName) {
            EndFilePart(s, b);
            Complete(s);
            return;
        }
        Shift(s, b);
        m->bSkipping = false;
        if (m->iWriteLocation < m->iDelimiterLength + 2) break;
        if (s->pucData[m->iDelimiterLength] == '-' && s->pucData[m->iDelimiterLength + 1] == '-') {
            Complete(s);
            return;
        }
        if (!TakePart(s)) break;
    }
    if (m->iWriteLocation < HTTP_REQUEST_MAX) return;
    if (m->pchUploadFileName) {
        CallUpload(s, m->iUploadType, m->iUploadNumber, m->pchUploadFileName, m->iPieceFlags & HTTP_UPLOAD_FIRST,
                   s->pucData, HTTP_MULTIPART_PIECE);
        m->iPieceFlags &= ~HTTP_UPLOAD_FIRST;
        Shift(s, HTTP_MULTIPART_PIECE);
    } else if (m->bSkipping) {
        Shift(s, HTTP_MULTIPART_PIECE);
    } else {
        mt_printf("Error! Http multipart window full on socket %d\r\n", s->iSocket);
        _HttpCloseSocket(s);
    }
}

}  // namespace

void StartMultipart(HttpSocket *s, int hdr_end, const char *content_type) {
    mt_printf("Http multipart POST received on socket %d\r\n", s->iSocket);
    char boundary[HTTP_REQUEST_MAX + 1] = "";
    const char *b = _HttpStrStrNoCase(content_type, "boundary=");
    if (b) ParamValue(b + strlen("boundary="), boundary, sizeof boundary);
    const size_t bl = strlen(boundary);
    HttpMultipartInfo *m = nullptr;
    if (bl == 0 || bl > HTTP_BOUNDARY_MAX || !(m = static_cast<HttpMultipartInfo *>(calloc(1, sizeof *m)))) {
        mt_printf("Error! Http multipart POST header recvd on socket %d does not contain a boundary value\r\n",
                  s->iSocket);
        _HttpCloseSocket(s);
        return;
    }
    m->iDelimiterLength = snprintf(m->achDelimiter, sizeof m->achDelimiter, "\r\n--%s", boundary);
    m->bAuthenticated = IsAuthenticated(s);
    // the window: the CRLF that ends the headers, then what followed them
    const int body = s->iDataLength - hdr_end;
    memmove(s->pucData + 2, s->pucData + hdr_end, static_cast<size_t>(body));
    memcpy(s->pucData, "\r\n", 2);
    m->iWriteLocation = 2 + body;
    s->pxMultipartInfo = m;
    Scan(s);
}

void _HttpProcessMultipartPost(HttpSocket *s, bool receive) {
    HttpMultipartInfo *m = s->pxMultipartInfo;
    if (receive) {
        ssize_t n = recv(s->iSocket, s->pucData + m->iWriteLocation,
                         static_cast<size_t>(HTTP_REQUEST_MAX - m->iWriteLocation), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            mt_printf("Socket closed by peer\r\n");
            _HttpCloseSocket(s);
            return;
        }
        m->iWriteLocation += static_cast<int>(n);
        Renew(s);
    }
    Scan(s);
}

void FreeMultipart(HttpSocket *s) {
    HttpMultipartInfo *m = s->pxMultipartInfo;
    if (!m) return;
    s->pxMultipartInfo = nullptr;
    if (m->pchUploadFileName) {
        // the connection ends mid-file: the upload's receiver lets it go
        static const uint8_t kNone[1] = {0};
        mt_printf("Multipart file POST on socket %d aborted\r\n", s->iSocket);
        CallUpload(s, m->iUploadType, m->iUploadNumber, m->pchUploadFileName, HTTP_UPLOAD_ABORT,
                   s->pucData ? s->pucData : kNone, 0);
    }
    FreeInfo(m);
}

}  // namespace http
