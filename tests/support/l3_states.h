// Layer 3's call states set directly, for tests of what shows them (the
// web pages' state text).
#pragma once

#include <stdint.h>

#include "isdn/layer3/layer3.h"

namespace isdn_test {

inline void SetCallState(int block, uint8_t state) {
    __atomic_store_n(&L3_GetControlBoxWithId(block)->state, state, __ATOMIC_RELAXED);
}

inline uint8_t CallState(int block) { return __atomic_load_n(&L3_GetControlBoxWithId(block)->state, __ATOMIC_RELAXED); }

inline void ClearCallStates() {
    for (int b = 0; b < L3_BLOCKS; ++b) SetCallState(b, 0);
}

}  // namespace isdn_test
