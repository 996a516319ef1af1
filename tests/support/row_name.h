#ifndef TESTS_SUPPORT_ROW_NAME_H
#define TESTS_SUPPORT_ROW_NAME_H
// The test name of a table's row (a parameter with a `name`): letters and
// digits kept, any other character '_'.
#include <ctype.h>
#include <gtest/gtest.h>

#include <string>

namespace tg_test {

struct RowName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const {
        std::string n;
        for (const char *p = info.param.name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    }
};

}  // namespace tg_test

#endif
