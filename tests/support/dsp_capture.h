#ifndef TESTS_SUPPORT_DSP_CAPTURE_H
#define TESTS_SUPPORT_DSP_CAPTURE_H
// What the DSP library hands its Ethernet adapter, in the host form, before
// the adapter turns it into frames: the builders' own bytes.
//
//   tg_test::SentCapture cap;        // after GTL_Init: wraps the adapter's write
//   cap.forward(false);              // keep it off the wire (a PCI or POS form)
//   VCORE_CreateChannel(sup, 2, 5);
//   auto sent = cap.take();          // msg_id, param1, param2, fifo bytes
//
// The destructor puts the adapter's write back.
#include <gtest/gtest.h>
#include <stdint.h>

#include <mutex>
#include <vector>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/vapi_error.h"
#include "tests/support/bytes.h"

namespace tg_test {

struct SentMsg {
    uint16_t msg_id, param1, param2;
    std::vector<uint8_t> fifo;   // fifo_size bytes
};

class SentCapture {
public:
    SentCapture() {
        SGtlItfOps *ops = astItfList[0].pstOps;
        EXPECT_NE(nullptr, ops) << "GTL is not up";
        if (!ops) return;
        state().mu.lock();
        state().write = ops->pfnWrite;
        state().forward = true;
        state().sent.clear();
        state().mu.unlock();
        ops->pfnWrite = capture;
    }
    ~SentCapture() {
        if (SGtlItfOps *ops = astItfList[0].pstOps) ops->pfnWrite = state().write;
    }
    SentCapture(const SentCapture &) = delete;
    SentCapture &operator=(const SentCapture &) = delete;

    // false: the write succeeds without reaching the adapter
    void forward(bool on) {
        std::lock_guard<std::mutex> lk(state().mu);
        state().forward = on;
    }
    std::vector<SentMsg> take() {
        std::lock_guard<std::mutex> lk(state().mu);
        std::vector<SentMsg> out;
        out.swap(state().sent);
        return out;
    }

private:
    struct State {
        std::mutex mu;
        int (*write)(void *, SGtlMsg *) = nullptr;
        bool forward = true;
        std::vector<SentMsg> sent;
    };
    static State &state() {
        static State s;
        return s;
    }
    static int capture(void *handle, SGtlMsg *m) {
        SentMsg s{m->msg_id, m->param1, m->param2, {}};
        const uint8_t *f = static_cast<const uint8_t *>(m->fifo);
        if (f) s.fifo.assign(f, f + m->fifo_size);
        bool forward;
        int (*write)(void *, SGtlMsg *);
        {
            std::lock_guard<std::mutex> lk(state().mu);
            state().sent.push_back(std::move(s));
            forward = state().forward;
            write = state().write;
        }
        return forward ? write(handle, m) : SUCCESS;
    }
};

}  // namespace tg_test

#endif
