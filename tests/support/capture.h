#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H
// What the code under test printed: on a print line (the queue that
// mt_printf and the LI_ calls fill) or on standard output.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "services/print_lines.h"

namespace tg_test {

// Takes every text off print line idx, one string a message.
inline std::vector<std::string> DrainPrintLine(int idx) {
    std::vector<std::string> v;
    char buf[LI_MSG_TEXT_MAX];
    for (int n; (n = LI_GetStringPrn(idx, buf)) > 0;) v.emplace_back(buf, static_cast<size_t>(n));
    return v;
}

template <class F>
std::string CapturedStdout(F &&fn) {
    testing::internal::CaptureStdout();
    std::forward<F>(fn)();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace tg_test

#endif
