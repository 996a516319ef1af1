#ifndef TESTS_SUPPORT_DSP_FIXTURE_H
#define TESTS_SUPPORT_DSP_FIXTURE_H
// The DSP library against the DSP model, in-process.
//
//   class MyTest : public tg_test::DspFixture {};
//   TEST_F(MyTest, X) {
//       start();                                  // GTL_Init(recorder) + GTL_Open(0)
//       tg_test::MsgBuilder m(0xFFFF);
//       m.add(6, 0, 0x0010, {0, 2, 5});
//       m.stamp(1);
//       ASSERT_EQ(0, GTL_Write(0, m.msg()));
//       exchange();                               // the model answers, the receive loop runs
//       auto rx = recorder().take();              // host-form copies of what the callback got
//   }
//
// SetUp resets everything it relies on (library, model in step mode, the
// board interfaces eth0/eth1, the device table, the seams), so a test
// passes alone or after any other.  The receive side runs by hand
// (TETH_SetManualRcv), unless the test sets automatic_ in its constructor:
// then the model and the library run their threads.  TearDown fails a
// test that leaves a protocol violation in the model (take_violations()
// the ones it expects).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vcore_msg.h"
#include "pal/dspe_link.h"
#include "pal/pal.h"
#include "platform/dsp/dsp_model.h"

namespace tg_test {

// What the receive callback got, copied (the library frees it after the call).
struct RxMsg {
    uint32_t devid;
    uint16_t msg_id, param1, param2, param3;
    uint32_t fifo_size;
    std::vector<uint8_t> fifo;
};

class DspRecorder {
public:
    static void callback(uint32_t devid, SGtlMsg *msg) { instance().add(devid, msg); }
    static DspRecorder &instance() {
        static DspRecorder r;
        return r;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(mu_);
        got_.clear();
    }
    std::vector<RxMsg> take() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<RxMsg> out;
        out.swap(got_);
        return out;
    }
    size_t count() {
        std::lock_guard<std::mutex> lk(mu_);
        return got_.size();
    }
    // Waits (host time, generous) until pred holds over what arrived.
    bool wait(const std::function<bool(const std::vector<RxMsg> &)> &pred, int ms = 20000) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(got_); });
    }

private:
    void add(uint32_t devid, const SGtlMsg *m) {
        RxMsg r{devid, m->msg_id, m->param1, m->param2, m->param3, m->fifo_size, {}};
        const uint8_t *f = static_cast<const uint8_t *>(m->fifo);
        if (f) r.fifo.assign(f, f + m->fifo_size);
        {
            std::lock_guard<std::mutex> lk(mu_);
            got_.push_back(std::move(r));
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<RxMsg> got_;
};

inline DspRecorder &recorder() { return DspRecorder::instance(); }

// A fifo message built with the library's own builders (a 256-byte fifo).
class MsgBuilder {
public:
    explicit MsgBuilder(uint16_t channel) : channel_(channel) {
        memset(fifo_, 0, sizeof fifo_);
        msg_.fifo = fifo_;
        msg_.msg_id = GTL_MSG_FIFO;
        msg_.param2 = channel;
    }
    // length 0: 6 + 2 x the words
    MsgBuilder &add(uint8_t cls, uint8_t type, uint16_t fcode, const std::vector<uint16_t> &words, uint8_t length = 0) {
        const uint8_t len = length ? length : static_cast<uint8_t>(6 + 2 * words.size());
        EXPECT_EQ(SUCCESS, VCORE_AppendCmd(&msg_, sizeof fifo_, channel_, cls, type, fcode, len, words.data()));
        return *this;
    }
    // The send stamp: Index into the first command, the 4 closing bytes.
    MsgBuilder &stamp(uint8_t index) {
        EXPECT_EQ(SUCCESS, VCORE_StampForSend(&msg_, index, sizeof fifo_));
        return *this;
    }
    SGtlMsg *msg() { return &msg_; }
    uint8_t *fifo() { return fifo_; }

private:
    uint16_t channel_;
    uint8_t fifo_[256];
    SGtlMsg msg_{};
};

class DspFixture : public testing::Test {
protected:
    static constexpr uint8_t kEth0Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x64};
    static constexpr uint8_t kEth1Mac[6] = {0x02, 0x10, 0x10, 0x10, 0x00, 0x65};
    static constexpr unsigned kEth0Index = 2, kEth1Index = 3;

    void SetUp() override {
        reset_library();
        reset_seams();
        ASSERT_EQ(0, pal_set_board_netif("eth0", kEth0Index, kEth0Mac));
        ASSERT_EQ(0, pal_set_board_netif("eth1", kEth1Index, kEth1Mac));
        TETH_SetManualRcv(automatic_ ? 0 : 1);
        recorder().clear();
        dspmodel_config cfg{automatic_ ? uint8_t{1} : uint8_t{0}, 0};
        ASSERT_EQ(0, dspmodel_start(&cfg));
    }

    void TearDown() override {
        reset_library();
        for (const auto &v : dsp::model().take_violations())
            ADD_FAILURE() << "DSP protocol violation (" << dsp::violation_name(v.kind) << "): " << v.what;
        dspmodel_stop();
        reset_seams();
    }

    static void reset_library() {
        if (bGtlInit.load())
            GTL_Shutdown();
        else if (startedEncaps.load())
            TETH_Shutdown();
    }

    static void reset_seams() {
        pal_set_board_netif(nullptr, 0, nullptr);
        pal_dsp_inject_send_error(0, 0);
        USR_SetDeviceTable(nullptr, 0);
        UT_SetAllocFailHook(nullptr);
        TETH_SetManualRcv(0);
    }

    // GTL up with the recorder, device `dev` open.
    void start(uint32_t dev = 0) {
        ASSERT_EQ(SUCCESS, GTL_Init(DspRecorder::callback));
        ASSERT_EQ(SUCCESS, GTL_Open(dev));
    }

    // Step mode: the model answers what waits, the receive loop takes the
    // answers, until both are idle.  Returns the messages received.
    size_t exchange() {
        size_t got = 0;
        for (;;) {
            size_t taken = dsp::model().pump();
            size_t now = 0;
            while (TETH_RcvPass(0) == 1) ++now;
            got += now;
            if (!taken && !now) return got;
        }
    }

    bool automatic_ = false;
};

}  // namespace tg_test

#endif
