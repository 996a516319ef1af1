// Stands in for the board services' thread-name registry.
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/threadname_double.h"

namespace {
std::mutex g_mu;
std::vector<std::string> g_names;
}  // namespace

extern "C" int setthreadname(const char *name) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_names.emplace_back(name ? name : "");
    return 0;
}

std::vector<std::string> threadname_double_names() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_names;
}
