// The fault-log page: the template "log.htm" of the page pack filled with
// the record count and the form's option marks, then the records, in
// /home/http/logview.tmp.
//
// The template comes from an uploaded pack: it is filled by replacing the
// first "%d" and the three "%s" after it literally ("%%" gives "%", any
// other "%" stays as it is), never used as a printf format, whose further
// directives would read or write memory.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "services/faultlog.h"
#include "web/app/web_pages.h"
#include "web/merge/merge.h"

namespace {

constexpr char kViewPath[] = HTTP_WEB_ROOT "/" HTTP_LOG_VIEW_FILE;
constexpr char kPageEnd[] = "</FORM></FONT></BODY></HTML>";
constexpr char kFaultLog[] = "/fault_log.txt";
constexpr int kFlushRoom = 260;  // the buffer is written out once less than this would stay free
constexpr int kLineMax = 255;

const struct {
    const char *field;
    int option;
} kOptions[] = {{"FILEDUMP_OPT", LOGVIEW_OPT_FILEDUMP}, {"LAST_OPT", LOGVIEW_OPT_LAST}, {"STACK_OPT", LOGVIEW_OPT_STACK}};

const char *Mark(int options, int bit) { return options & bit ? "checked" : ""; }

// The template with its count and marks (the file-dump, last-record and
// stack options), at most LOGVIEW_BUFFER - 1 bytes.
std::string Fill(const char *tmpl, int count, int options) {
    const char *marks[3] = {Mark(options, LOGVIEW_OPT_FILEDUMP), Mark(options, LOGVIEW_OPT_LAST),
                            Mark(options, LOGVIEW_OPT_STACK)};
    std::string out;
    bool counted = false;
    int used = 0;
    for (const char *p = tmpl; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[0] == '%' && p[1] == 'd' && !counted) {
            out += std::to_string(count);
            counted = true;
            ++p;
        } else if (p[0] == '%' && p[1] == 's' && counted && used < 3) {
            out += marks[used++];
            ++p;
        } else {
            out += *p;
        }
    }
    if (out.size() > LOGVIEW_BUFFER - 1) out.resize(LOGVIEW_BUFFER - 1);
    return out;
}

// Text collected in the caller's buffer and written to the page file
// before it would overflow.
class PageWriter {
public:
    PageWriter(char *buffer, int fd) : buf_(buffer), fd_(fd) {}
    ~PageWriter() { Flush(); }
    PageWriter(const PageWriter &) = delete;
    PageWriter &operator=(const PageWriter &) = delete;
    void Add(const char *text, size_t n) {
        while (n) {
            if (used_ == LOGVIEW_BUFFER) Flush();
            const size_t k = n < LOGVIEW_BUFFER - used_ ? n : LOGVIEW_BUFFER - used_;
            memcpy(buf_ + used_, text, k);
            used_ += k;
            text += k;
            n -= k;
        }
    }
    void Add(const char *text) { Add(text, strlen(text)); }
    size_t Free() const { return LOGVIEW_BUFFER - used_; }
    void Flush() {
        if (used_) MergeFileWrite(fd_, static_cast<int>(used_), buf_);
        used_ = 0;
    }

private:
    char *buf_;
    int fd_;
    size_t used_ = 0;
};

void DumpFile(PageWriter &page) {
    FILE *f = fopen(kFaultLog, "r");
    if (!f) {
        page.Add("No S/W fault log<BR>");
        return;
    }
    char line[kLineMax + 1];
    while (fgets(line, sizeof line, f)) {
        page.Add(line);
        page.Add("<BR>");
        if (page.Free() < kFlushRoom) page.Flush();
    }
    fclose(f);
}

// One record: its index, a rule, and its lines each ended by <BR> (a line
// ends at a line feed, a carriage return after it skipped).
void AddRecord(PageWriter &page, int n, const char *rec, int len) {
    char head[32];
    snprintf(head, sizeof head, "index(%d)<BR>", n + 1);
    page.Add(head);
    page.Add(std::string(60, '*').c_str());
    page.Add("<BR>");
    for (int i = 0; i < len;) {
        int e = i;
        while (e < len && rec[e] != '\n') ++e;
        page.Add(rec + i, static_cast<size_t>(e - i));
        page.Add("<BR>");
        i = e + 1;
        if (i < len && rec[i] == '\r') ++i;
    }
    page.Flush();
}

void DumpRecords(PageWriter &page, int options) {
    const int count = getfaultlog(FLT_COUNT, 0, nullptr, 0, 0);
    const int size = getfaultlog(FLT_MAXSIZE, 0, nullptr, 0, 0);
    if (count <= 0 || size <= 0) return;
    printf("Http_Reset_Log : size[%d]\r\n", size);
    std::unique_ptr<char[]> rec(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!rec) return;
    const int dump = options & LOGVIEW_OPT_STACK ? 1 : 0;
    for (int n = options & LOGVIEW_OPT_LAST ? count - 1 : 0; n < count; ++n) {
        const int len = getfaultlog(n, 1, rec.get(), dump, static_cast<size_t>(size));
        if (len > 0) AddRecord(page, n, rec.get(), len);
    }
}

// A fresh logview.tmp holding the filled template: its descriptor, or -1
// (the template unreadable or the file not made).
int StartPage(int count, int options) {
    printf("remove file[%d]\r\n", MergeFileRemove(kViewPath));
    const int fd = MergeFileOpen(kViewPath, O_RDWR | O_CREAT);
    printf("merge file open[%d]\r\n", fd);
    if (fd < 0) return -1;
    if (!_HttpLoadFile(HTTP_LOG_PAGE)) {
        MergeFileClose(fd);
        return -1;
    }
    const std::string filled = Fill(HttpTempFileBuf, count, options);
    MergeFileWrite(fd, static_cast<int>(filled.size()), filled.data());
    return fd;
}

int RecordCount() {
    const int n = getfaultlog(FLT_COUNT, 0, nullptr, 0, 0);
    return n < 0 ? 0 : n;
}

}  // namespace

extern "C" void Http_Reset_Log(char *buffer, int options, int fd) {
    printf("Http_Reset_Log = [fd=%d, opt=%x]\r\n", fd, options);
    PageWriter page(buffer, fd);
    if (options & LOGVIEW_OPT_FILEDUMP)
        DumpFile(page);
    else
        DumpRecords(page, options);
}

extern "C" int LogView(HttpSocket *s, HttpPostVars *vars) {
    int options = 0;
    for (int i = 1; i < vars->iNumVars; ++i) {
        const char *name = vars->axVars[i].pchName;
        for (const auto &o : kOptions)
            if (!strcmp(name, o.field)) options |= o.option;
        if (!strcmp(name, "LOG_CLEAR")) getfaultlog(FLT_CLEAR, 0, nullptr, 0, 0);
    }
    const int count = RecordCount();
    printf("close file[%d]\r\n", s->iFile);
    if (s->iFile >= 0) MergeFileClose(s->iFile);
    s->iFile = StartPage(count, options);
    if (s->iFile < 0) {
        snprintf(vars->achRedirectPage, sizeof vars->achRedirectPage, "%s", HTTP_LOG_PAGE);
        printf("reset log html file Read fail \r\n");
        return 0;
    }
    char buffer[LOGVIEW_BUFFER];
    Http_Reset_Log(buffer, options, s->iFile);
    MergeFileWrite(s->iFile, sizeof kPageEnd - 1, kPageEnd);
    return HTTP_POST_SEND_DATA;
}

extern "C" int LogViewGetPage(void) {
    const int fd = StartPage(RecordCount(), 0);
    if (fd < 0) return 0;
    MergeFileWrite(fd, sizeof kPageEnd - 1, kPageEnd);
    MergeFileClose(fd);
    return 1;
}
