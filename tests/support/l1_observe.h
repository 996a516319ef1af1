#ifndef TESTS_SUPPORT_L1_OBSERVE_H
#define TESTS_SUPPORT_L1_OBSERVE_H
// What layer 1 handed on, as LAPD and the main control board see it.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "isdn/common/isdn_common.h"
#include "isdn/layer1/pril1.h"
#include "tests/support/isdn_doubles.h"

namespace isdn_test {

// Takes every entry off L1TOL2Q; each must be {0, primitive, 0, 0}.
inline std::vector<uint8_t> l1_primitives() {
    std::vector<uint8_t> prims;
    while (BRI_CheckCmd(&L1TOL2Q)) {
        uint8_t e[4];
        BRI_Get4ByteFromHDLCQueue(&L1TOL2Q, e);
        EXPECT_EQ(0, e[0]);
        EXPECT_EQ(0, e[2]);
        EXPECT_EQ(0, e[3]);
        prims.push_back(e[1]);
    }
    return prims;
}

// Codes of the layer-1 reports (all for port 1); the service switch's
// reports are checked on their own.
inline std::vector<uint8_t> l1_report_codes() {
    std::vector<uint8_t> c;
    for (const Event &e : events()) {
        EXPECT_EQ(1, e.port);
        if (e.code != IPS_EVT_SERVICE_SWITCH) c.push_back(e.code);
    }
    return c;
}

}  // namespace isdn_test

#endif
