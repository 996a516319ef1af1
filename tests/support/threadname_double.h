#ifndef TESTS_SUPPORT_THREADNAME_DOUBLE_H
#define TESTS_SUPPORT_THREADNAME_DOUBLE_H
#include <string>
#include <vector>

// Names registered through setthreadname so far, in order.
std::vector<std::string> threadname_double_names();

#endif
