#ifndef TESTS_SUPPORT_VCORE_FIXTURE_H
#define TESTS_SUPPORT_VCORE_FIXTURE_H
// The DSP library's request engine and receive side against the DSP model,
// single-threaded on the virtual clock:
//
//   class MyTest : public tg_test::VcoreFixture {};
//   TEST_F(MyTest, X) {
//       SVapiChnl *c = open_channel(7);          // a VoIP connection, id 7
//       ...VCORE_ProcessRequest(c, req)...
//       settle();                                // the model answers, the receive side runs
//       advance(30);                             // 30 s of passes: model, receive loop, 1 s timer ticks
//   }
//
// SetUp: the DSP fixture (model in step mode, receive side by hand), the
// virtual clock, the timer service without its thread (UT_TimerSetManual),
// the counters' lock, GTL with VCORE_GTLReadCallback, device 0 up in the
// device manager with its supervisor channel.  The test links doubles of
// the gateway core's hooks (vp_gtlReadCB, Check_Link_Staus) and of the
// machines the engine names (VCORE_SwitchToT38, VCORE_DestroyConnection).
// TearDown closes every channel and shuts everything down in order.  With
// automatic_ set the model, the receive thread and the timer thread run on
// the host's clock.  With frame_ set (in the constructor) the library is
// started by VAPI_Init and device 0 opened by VAPI_OpenDevice instead of
// by hand; VAPI_Close ends it.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VAPI/common/vapi/dmgr.h"
#include "VAPI/common/vapi/gtl.h"
#include "VAPI/common/vapi/teth.h"
#include "VAPI/common/vapi/vapi.h"
#include "VAPI/common/vapi/vcore.h"
#include "tests/support/dsp_fixture.h"
#include "tests/support/pass_scheduler.h"
#include "tests/support/vcore_script.h"

namespace tg_test {

class VcoreFixture : public DspFixture {
protected:
    static constexpr uint64_t kTick = 10'000'000ull;  // 10 ms between passes
    static constexpr uint64_t kSecond = 1'000'000'000ull;
    static constexpr uint16_t kChannels = 400;

    void SetUp() override {
        DspFixture::SetUp();
        if (HasFatalFailure()) return;
        shutdown_engine();
        clear_observers();
        if (!automatic_) sched_.emplace();  // virtual time from here, before the timer's base
        UT_TimerSetManual(automatic_ ? 0 : 1);
        if (frame_) {
            ASSERT_EQ(SUCCESS, VAPI_Init());
            ASSERT_EQ(SUCCESS, VAPI_OpenDevice(0, nullptr));
        } else {
            ASSERT_EQ(0, UT_Init());
            vapi_stat = SVapiStat{};
            vapi_stat.pstSem = UT_SemInit(1);
            ASSERT_EQ(SUCCESS, GTL_Init(VCORE_GTLReadCallback));
            ASSERT_EQ(SUCCESS, GTL_Open(0));
            ASSERT_EQ(SUCCESS, DMGR_Init());
            ASSERT_EQ(SUCCESS, VCORE_Init());
            SVapiDev d{};
            d.uiDevId = 0;
            d.eState = eDEV_UP;
            d.usMaxChnls = kChannels;
            d.papstChannels = static_cast<SVapiChnl **>(calloc(kChannels, sizeof(SVapiChnl *)));
            ASSERT_NE(nullptr, VCORE_InitChannel(&d, VCORE_SUPVSR_CHANNEL, nullptr));
            d.stSupvChnl.uiConnId = d.uiDevId;
            ASSERT_EQ(SUCCESS, DMGR_AddDevice(&d));
        }
        dev_ = DMGR_GetDevice(0);
        ASSERT_NE(nullptr, dev_);
        engine_up_ = true;
        if (!automatic_) {
            sched_->add("dsp", kTick, [] { dsp::model().pump(); });
            sched_->add("rcv", kTick, [] {
                while (TETH_RcvPass(0) == 1) {
                }
            });
            sched_->add("timer", kSecond, [] { UT_TimerTick(); });
        }
    }

    void TearDown() override {
        shutdown_engine();
        DspFixture::TearDown();
        UT_TimerSetManual(0);
        UT_TimerSetRaceHook(nullptr);
        sched_.reset();
    }

    // Closes the channels and the device, then the modules, in order; also
    // what a failed earlier test left.
    void shutdown_engine() {
        if (bVapiInitialized_g.load()) {
            VAPI_Close();
            engine_up_ = false;
        }
        if (engine_up_) {
            if (SVapiDev *d = DMGR_GetDevice(0)) {
                for (uint16_t i = 0; i < d->usMaxChnls; ++i)
                    if (d->papstChannels[i]) VCORE_CloseChnl(d->papstChannels[i]);
                VCORE_CloseChnl(&d->stSupvChnl);
                free(d->papstChannels);
                DMGR_RemoveDevice(0);
            }
            engine_up_ = false;
        }
        DMGR_Close();
        VCORE_Close();
        reset_library();
        UT_Close();
        UT_SemDestroy(vapi_stat.pstSem);
        vapi_stat = SVapiStat{};
    }

    // A connection on a new DSP channel, asked of the model by a request
    // on the supervisor channel; params (heap, or null for a copy of the
    // type's defaults) become the channel's.
    SVapiChnl *open_channel(uint32_t connid, uint16_t type = eVOIP, void *params = nullptr) {
        ReqObs obs;
        auto *plan = new Plan{{{DSP_CLASS_SUPVSR, DSP_TYPE_CONFIG, 0x0010,
                                {0, type, static_cast<uint16_t>(connid & 0x1F)}}}};
        EXPECT_EQ(VAPI_ERR_PENDING, VCORE_ProcessRequest(supervisor(), new_request(plan, &obs, 0, true)));
        if (automatic_) {
            // the release follows the callback: then the observer is done with
            for (int i = 0; i < 200000 && obs.release_count() == 0; ++i) usleep(100);
        } else {
            settle();
        }
        EXPECT_EQ(1, obs.callback_count());
        EXPECT_EQ(SUCCESS, obs.status);
        uint16_t id = 0xFFFF;
        {
            std::lock_guard<std::mutex> lk(obs.mu);
            const std::vector<uint8_t> &a = obs.answers.back();
            if (a.size() >= 12) id = static_cast<uint16_t>(a[10] | a[11] << 8);
        }
        if (!params && (type == eVOIP || type == eFOIP)) {
            const size_t size = type == eVOIP ? sizeof(SVoipParams) : sizeof(SFoipParams);
            params = malloc(size);
            memcpy(params, DMGR_GetChnlDefaults(type), size);
        }
        SVapiChnl tmpl{};
        tmpl.uiConnId = connid;
        tmpl.usConnType = type;
        tmpl.usTimeSlot = static_cast<uint16_t>(connid & 0x1F);
        tmpl.pvChnlParams = params;
        SVapiChnl *c = VCORE_InitChannel(dev_, id, &tmpl);
        EXPECT_NE(nullptr, c) << "DSP channel " << id;
        return c;
    }

    SVapiChnl *supervisor() { return &dev_->stSupvChnl; }

    // Requests of the scripted handler (vcore_script.h) for id.
    static SVapiReq *async(Plan *p, ReqObs *o, uint32_t id = 1) { return new_request(p, o, id, true); }
    static SVapiReq *blocking(Plan *p, ReqObs *o, uint32_t id = 1) { return new_request(p, o, id, false); }

    // The model keeps the answers to the next `times` frames with fcode
    // (until dsp::model().release()).
    static void withhold(uint16_t fcode, int times = 1) {
        dsp::Rule r;
        r.fcode = fcode;
        r.withhold = true;
        r.times = times;
        dsp::model().inject(r);
    }
    // The model's next answer to fcode says status (word 1).
    static void refuse(uint16_t fcode, uint16_t status = 5) {
        dsp::Rule r;
        r.fcode = fcode;
        r.status = status;
        dsp::model().inject(r);
    }
    // The model's next answer to fcode carries this Index.
    static void answer_with_index(uint16_t fcode, uint8_t index) {
        dsp::Rule r;
        r.fcode = fcode;
        r.index = index;
        dsp::model().inject(r);
    }

    // The model answers and the receive side runs until both are idle
    // (no virtual time passes).
    void settle() { exchange(); }

    // An asynchronous call (given the caller's descriptor) settled: its
    // callback's status, or what the call returned when no callback
    // follows (it must return `launch`).
    template <class F>
    int32_t settled(F start, int32_t launch = VAPI_ERR_PENDING) {
        ReqObs obs;
        SUserRequest u = observed(&obs);
        const int32_t rc = start(&u);
        EXPECT_EQ(launch, rc);
        settle();
        EXPECT_EQ(rc == VAPI_ERR_PENDING ? 1 : 0, obs.callback_count());
        return rc == VAPI_ERR_PENDING ? obs.status : rc;
    }

    // A blocking call in a thread of its own while this one answers for the
    // DSP (no virtual time passes).  A call that has not returned after 20 s
    // of host time fails the test and is woken by closing device 0.
    template <class F>
    int32_t blocking_call(F call) {
        std::atomic<bool> done{false};
        int32_t rc = 0;
        std::thread t([&] {
            rc = call();
            done = true;
        });
        if (!settle_until([&] { return done.load(); })) {
            ADD_FAILURE() << "a blocking call did not return";
            if (SVapiDev *d = DMGR_GetDevice(0)) APPITF_CloseDevice(d, 0);
        }
        t.join();
        return rc;
    }

    // Settles until done() holds, while another thread calls into the
    // library (host time, generous); false when it never did.
    template <class P>
    bool settle_until(P done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // What the model got on one DSP channel, a line a command:
    // "class/type fcode: words" in hex.
    static std::vector<std::string> transcript(uint16_t channel, const dsp::Mac &mac = dsp::kDefaultMac) {
        std::vector<std::string> lines;
        for (const dsp::Command &c : dsp::model().log(mac)) {
            if (c.channel != channel) continue;
            char head[32];
            snprintf(head, sizeof head, "%x/%x %04x:", c.cls, c.type, c.fcode);
            std::string line = head;
            for (uint16_t w : c.words) {
                snprintf(head, sizeof head, " %x", w);
                line += head;
            }
            lines.push_back(line);
        }
        return lines;
    }
    // n seconds of passes on the virtual clock
    void advance(uint32_t seconds) { sched_->run_for(seconds * kSecond); }

    std::optional<PassScheduler> sched_;  // step mode only
    SVapiDev *dev_ = nullptr;
    bool engine_up_ = false;
    bool frame_ = false;
};

}  // namespace tg_test

#endif
