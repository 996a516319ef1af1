// Fault log reader and trimmer, and the symbol-map lookup.
//
// A record runs from a line beginning "=== Fault Time : " to the next such
// line or the end of the file; lines before the first header belong to no
// record.  A stack dump runs from "SP-dump Start:" through "SP-dump End:"
// (either may follow a carriage return); a dump without its end line ends
// at the next record header, so a cut dump never swallows later records.
#include "services/faultlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

const char kLog[] = "/fault_log.txt";
const char kTemp[] = "/_fault_log.txt";
const char kMap[] = "/etc/_app.map";
const char kHeader[] = "=== Fault Time : ";
const char kPc[] = "PC is at ";
const char kDumpStart[] = "SP-dump Start:";
const char kDumpEnd[] = "SP-dump End:";

bool begins(const char *line, const char *prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }
bool begins_cr(const char *line, const char *prefix) {
    if (*line == '\r') ++line;
    return begins(line, prefix);
}
bool is_header(const char *line) { return begins(line, kHeader); }

// One line at a time, any length.
struct LineReader {
    FILE *f;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len = 0;
    explicit LineReader(FILE *file) : f(file) {}
    ~LineReader() { free(buf); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    bool next() { return (len = getline(&buf, &cap, f)) > 0; }
};

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

extern "C" int flt_getmax(FILE *file) {
    LineReader r(file);
    int n = 0;
    while (r.next())
        if (is_header(r.buf)) ++n;
    return n;
}

extern "C" int flt_getsize(FILE *file) {
    LineReader r(file);
    long cur = -1, best = 0;  // -1: before the first record
    while (r.next()) {
        if (is_header(r.buf)) {
            best = std::max(best, cur);
            cur = 0;
        }
        if (cur >= 0) cur += r.len;
    }
    best = std::max(best, cur);
    return static_cast<int>(std::min<long>(best, 0x7FFFFFFF));
}

extern "C" int flt_move(FILE *file, int n) {
    if (n < 0) return -1;
    LineReader r(file);
    int seen = 0;
    for (;;) {
        long at = ftell(file);
        if (!r.next()) return -1;
        if (is_header(r.buf) && seen++ == n) return fseek(file, at, SEEK_SET) == 0 ? 0 : -1;
    }
}

extern "C" int flt_read(FILE *file, int count, char *buf, int dump, size_t size) {
    if (!buf || size == 0 || count <= 0) return 0;
    LineReader r(file);
    size_t used = 0;
    int headers = 0;
    bool in_dump = false;
    buf[0] = '\0';
    while (r.next()) {
        if (is_header(r.buf)) {
            if (++headers > count) break;
            in_dump = false;
        } else if (!in_dump && begins_cr(r.buf, kDumpStart)) {
            in_dump = true;
        }
        bool skip = in_dump && dump == 0;
        if (in_dump && begins_cr(r.buf, kDumpEnd)) in_dump = false;
        if (skip) continue;
        size_t n = std::min(static_cast<size_t>(r.len), size - 1 - used);
        memcpy(buf + used, r.buf, n);
        used += n;
        buf[used] = '\0';
        if (used == size - 1) break;
    }
    return static_cast<int>(used);
}

extern "C" int flt_getpc(FILE *file, char *buf) {
    LineReader r(file);
    bool first = true, found = false;
    while (r.next()) {
        if (is_header(r.buf) && !first) break;
        first = false;
        if (begins(r.buf, kPc)) {
            const char *p = r.buf + strlen(kPc);
            size_t n = strcspn(p, "\r\n");
            n = std::min<size_t>(n, 8);
            memcpy(buf, p, n);
            buf[n] = '\0';
            found = true;
        }
    }
    return found ? static_cast<int>(strlen(buf)) : -1;
}

extern "C" int getfaultlog(int code, int count, char *buf, int dump, size_t size) {
    if (code == FLT_CLEAR) {
        unlink(kLog);
        return -1;
    }
    File f(fopen(kLog, "r"));
    if (!f) return -1;
    switch (code) {
    case FLT_COUNT:
        return flt_getmax(f.get());
    case FLT_MAXSIZE: {
        int s = flt_getsize(f.get());
        return s > 0 ? s + 80 : 0;
    }
    case FLT_GETPC: {
        if (count < 0 || !buf || size < FLT_PC_SIZE) return -2;
        if (flt_move(f.get(), count) != 0) return -3;
        char pc[FLT_PC_SIZE];
        int n = flt_getpc(f.get(), pc);
        if (n < 0) return -4;
        memcpy(buf, pc, static_cast<size_t>(n) + 1);
        return n;
    }
    default:
        break;
    }
    if (code < 0) return -2;
    if (count <= 0 || !buf || size == 0) return -2;
    if (flt_move(f.get(), code) != 0) return -3;
    int n = flt_read(f.get(), count, buf, dump, size);
    return n > 0 ? n : -4;
}

extern "C" int resizefaultlog(int keep) {
    if (keep <= 0) return -1;
    File f(fopen(kLog, "r"));
    if (!f) return -2;
    int total = flt_getmax(f.get());
    if (total <= 0) return -2;
    if (total <= keep) return total;
    rewind(f.get());
    size_t size = static_cast<size_t>(flt_getsize(f.get())) + 80;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return -3;
    unlink(kTemp);  // a trim cut short by a restart leaves its temporary behind
    int fd = open(kTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -3;
    File out(fdopen(fd, "w"));
    if (!out) {
        close(fd);
        unlink(kTemp);
        return -3;
    }
    bool ok = true;
    for (int n = total - keep; n < total && ok; ++n) {
        rewind(f.get());
        int len = flt_move(f.get(), n) == 0 ? flt_read(f.get(), 1, buf.get(), 1, size) : -1;
        ok = len > 0 && fwrite(buf.get(), 1, static_cast<size_t>(len), out.get()) == static_cast<size_t>(len);
    }
    ok = ok && fflush(out.get()) == 0 && fsync(fileno(out.get())) == 0;
    ok = fclose(out.release()) == 0 && ok;
    if (!ok || rename(kTemp, kLog) != 0) {
        unlink(kTemp);
        return -3;
    }
    return 0;
}

extern "C" int f_vfscanf(FILE *file, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vfscanf(file, fmt, ap);
    va_end(ap);
    return n;
}

namespace {
// A map line: "%08x T name"; 0 and its address, or -1.
int map_address(const char *line, unsigned *addr) {
    char *end;
    errno = 0;
    unsigned long v = strtoul(line, &end, 16);
    if (end != line + 8 || errno != 0) return -1;
    *addr = static_cast<unsigned>(v);
    return 0;
}
void copy_line(char *dst, const char *src) {
    size_t n = strcspn(src, "\n");
    n = std::min<size_t>(n, SYM_LINE_MAX - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}
}  // namespace

extern "C" unsigned sym_getend(FILE *file) {
    // the last line: read backwards over the file's end
    if (fseek(file, 0, SEEK_END) != 0) return 0;
    long end = ftell(file);
    if (end <= 0) return 0;
    long pos = end;
    long back = std::min<long>(end, 4096);
    std::unique_ptr<char[]> tail(new char[static_cast<size_t>(back) + 1]);
    if (fseek(file, end - back, SEEK_SET) != 0 ||
        fread(tail.get(), 1, static_cast<size_t>(back), file) != static_cast<size_t>(back))
        return 0;
    tail[back] = '\0';
    pos = back;
    while (pos > 0 && (tail[pos - 1] == '\n' || tail[pos - 1] == '\r')) tail[--pos] = '\0';
    while (pos > 0 && tail[pos - 1] != '\n') --pos;
    const char *line = tail.get() + pos;
    unsigned addr;
    if (map_address(line, &addr) != 0 || line[8] != ' ' || line[9] != 'A' || line[10] != ' ' ||
        strcmp(line + 11, "_end") != 0)
        return 0;
    return addr;
}

extern "C" int sym_getsymbol(FILE *file, unsigned addr, char *line) {
    rewind(file);
    LineReader r(file);
    bool have = false;
    while (r.next()) {
        unsigned a;
        if (map_address(r.buf, &a) != 0) continue;
        if (a == addr) {
            copy_line(line, r.buf);
            return static_cast<int>(strlen(line));
        }
        if (a > addr) break;
        copy_line(line, r.buf);
        have = true;
    }
    return have ? static_cast<int>(strlen(line)) : -4;
}

extern "C" int getsymbol(const char *text, char *line) {
    if (!text || !line) return -4;
    unsigned addr;
    if (sscanf(text, "%08x", &addr) != 1) return -4;
    File f(fopen(kMap, "r"));
    if (!f) return -1;
    unsigned end = sym_getend(f.get());
    if (end == 0) return -2;
    if (addr > end) return -3;
    return sym_getsymbol(f.get(), addr, line);
}
