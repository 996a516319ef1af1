#ifndef TESTS_SUPPORT_TRACE_CAPTURE_H
#define TESTS_SUPPORT_TRACE_CAPTURE_H
// What the code under test wrote with mt_printf: print line 0 is opened
// (its queue holds 16 KiB: call Text often enough) and drained into one text.
#include <string>

#include "services/print_lines.h"
#include "tests/support/capture.h"

namespace tg_test {

class TraceCapture {
public:
    // Opens print line 0 afresh (the print drivers are initialised).
    void Open() {
        LI_ClosePrint(LI_PRN_MAIN);
        LI_PrnInitialize();
        LI_OpenPrint(LI_PRN_MAIN, 2, 16384, 0);
        text_.clear();
    }
    // Everything written since Open (or the last Clear).
    const std::string &Text() {
        for (const std::string &m : DrainPrintLine(LI_PRN_MAIN)) text_ += m;
        return text_;
    }
    bool Has(const std::string &s) { return Text().find(s) != std::string::npos; }
    int Count(const std::string &s) {
        int n = 0;
        const std::string &t = Text();
        for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + s.size())) ++n;
        return n;
    }
    void Clear() {
        Text();
        text_.clear();
    }

private:
    std::string text_;
};

}  // namespace tg_test
#endif
