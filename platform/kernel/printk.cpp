// printk: text is gathered into lines (a printk without a newline is
// continued by the next), each line kept for tests with its level and
// copied to standard error, which the board image keeps apart from the
// serial console's pty.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <linux/kernel.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_host.h"

namespace kf {
namespace {

// Cuts formatted text into lines with a level, keeps them in memory and, while echo is on, copies
// them to descriptor 2. The printing functions format first and take the lock only in add_text,
// which hands each finished line to emit. The unfinished line is shared by all callers, so pieces
// from different threads can join into one line.
constexpr int kDefaultLevel = 4;  // KERN_WARNING, the kernel's default message level
constexpr size_t kMaxLines = 20000;

struct Log {
    std::mutex m;  // guards everything below
    std::vector<PrintkLine> lines;
    std::string partial;
    // -1 means no line has begun. A lone "<3>" sets 3 while partial stays empty, so the next piece
    // still continues at level 3.
    int partial_level = -1;
    bool echo = true;
};

Log &log() {
    // Never deleted, so printing still works while static objects are being destroyed at exit.
    static Log *l = new Log;
    return *l;
}

// The caller holds l.m. The echoed copy goes out before the '\r' trimming, which affects only the
// stored text.
void emit(Log &l, int level, std::string text) {
    if (l.echo) {
        char head[16];
        int h = snprintf(head, sizeof head, "<%d>", level);
        std::string out(head, static_cast<size_t>(h));
        out.append(text).push_back('\n');
        ssize_t rc = ::write(2, out.data(), out.size());
        (void)rc;
    }
    // a "\n\r" line end leaves its '\r' at the start of the next piece
    while (!text.empty() && (text.back() == '\r')) text.pop_back();
    while (!text.empty() && (text.front() == '\r')) text.erase(0, 1);
    // Dropping half at once makes the costly shift rare; the count then goes from 20000 to 10001,
    // so it does not only grow.
    if (l.lines.size() >= kMaxLines) l.lines.erase(l.lines.begin(), l.lines.begin() + kMaxLines / 2);
    l.lines.push_back(PrintkLine{level, std::move(text)});
}

// "<3>a\nb" emits "a" at level 3 and leaves "b" pending at level 4. The result is n, prefix bytes
// included.
int add_text(const char *s, size_t n) {
    Log &l = log();
    std::lock_guard<std::mutex> lk(l.m);
    size_t i = 0;
    while (i < n) {
        // A prefix is looked for only where a line begins; in a continued line it stays as text.
        if (l.partial.empty() && l.partial_level < 0) {
            if (n - i >= 3 && s[i] == '<' && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] == '>') {
                l.partial_level = s[i + 1] - '0';
                i += 3;
            } else {
                l.partial_level = kDefaultLevel;
            }
        }
        const char *nl = static_cast<const char *>(memchr(s + i, '\n', n - i));
        size_t end = nl ? static_cast<size_t>(nl - s) : n;
        l.partial.append(s + i, end - i);
        i = end;
        if (nl) {
            ++i;
            if (i < n && s[i] == '\r') ++i;  // the "\n\r" line end
            emit(l, l.partial_level, std::move(l.partial));
            // A moved-from string has no specified content, and the next line must start empty.
            l.partial.clear();
            l.partial_level = -1;
        }
    }
    return static_cast<int>(n);
}

}  // namespace

void printk_line(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the untruncated length: for 600 characters the buffer holds 510, and the
    // newline replaces the terminator at index 510.
    size_t len = std::min(static_cast<size_t>(n), sizeof buf - 2);
    buf[len++] = '\n';
    std::string line = KERN_ERR;
    line.append(buf, len);
    add_text(line.data(), line.size());
}

std::vector<PrintkLine> printk_records() {
    std::lock_guard<std::mutex> lk(log().m);
    return log().lines;
}

}  // namespace kf

using namespace kf;

extern "C" int vprintk(const char *fmt, va_list args) {
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up its va_list, and args is needed again if the text does not fit.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return n;
    // The terminator needs a byte too, so 1023 characters fit and 1024 take the heap path.
    if (static_cast<size_t>(n) < sizeof small) return add_text(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, args);
    return add_text(big.data(), static_cast<size_t>(n));
}

extern "C" int printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintk(fmt, ap);
    va_end(ap);
    return n;
}

extern "C" size_t kf_printk_count(void) {
    std::lock_guard<std::mutex> lk(log().m);
    return log().lines.size();
}

extern "C" void kf_printk_clear(void) {
    std::lock_guard<std::mutex> lk(log().m);
    // An unfinished line survives this and is stored once its newline arrives.
    log().lines.clear();
}

extern "C" void kf_printk_echo(int on) {
    std::lock_guard<std::mutex> lk(log().m);
    log().echo = on != 0;
}

std::vector<std::string> kf_printk_lines() {
    std::vector<std::string> out;
    for (auto &r : printk_records()) out.push_back(r.text);
    return out;
}

extern "C" void kf_bug(const char *file, int line) {
    printk(KERN_EMERG "kernel BUG at %s:%d!\n", file, line);
    abort();
}

extern "C" void dump_stack(void) { printk(KERN_ERR "(stack dump not available)\n"); }

extern "C" unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base) {
    return strtoul(cp, endp, static_cast<int>(base));
}

extern "C" long simple_strtol(const char *cp, char **endp, unsigned int base) {
    return strtol(cp, endp, static_cast<int>(base));
}
