#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VAPI/common/vapi/vapi_error.h"

namespace {

// Every block with its reserved numbers: a reserved number has no name,
// every other number of the block has one beginning with the block's
// prefix.
TEST(ResultCodes, BlocksNamesAndReservedGaps) {
    struct Block {
        int first, last;
        const char *prefix;
        std::set<int> reserved;
    } blocks[] = {
        {-68001, -68043, "VAPI_ERR_", {-68021, -68028, -68030, -68031}},
        {-66001, -66017, "GTL_ERR_", {-66002, -66004, -66006, -66007, -66010, -66013, -66015}},
        {-69001, -69009, "TETH_ERR_", {}},
    };
    int named = 0;
    for (const Block &b : blocks) {
        for (int code = b.first; code >= b.last; --code) {
            const char *name = VAPI_ResultName(code);
            if (b.reserved.count(code)) {
                EXPECT_EQ(nullptr, name) << code;
                continue;
            }
            ASSERT_NE(nullptr, name) << code;
            EXPECT_EQ(0u, std::string(name).rfind(b.prefix, 0)) << code << " " << name;
            ++named;
        }
        EXPECT_EQ(nullptr, VAPI_ResultName(b.last - 1));
    }
    EXPECT_EQ(39 + 10 + 9, named);
    EXPECT_STREQ("SUCCESS", VAPI_ResultName(SUCCESS));
    EXPECT_STREQ("VAPI_ERR_PENDING", VAPI_ResultName(-68012));
    EXPECT_STREQ("GTL_ERR_ADAPTER_FAILED", VAPI_ResultName(GTL_ERR_ADAPTER_FAILED));
    EXPECT_STREQ("TETH_ERR_DEVICE_NOT_FOUND", VAPI_ResultName(-69009));
    EXPECT_EQ(nullptr, VAPI_ResultName(-5));  // a DSP status word, negated
}

}  // namespace
