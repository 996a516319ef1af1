#ifndef TESTS_UNIT_CALLCTL_CC_FIXTURE_H
#define TESTS_UNIT_CALLCTL_CC_FIXTURE_H
// Call control between the board's own layer 3 (the test plays LAPD at
// its queues, as the layer-3 suite does) and the gateway core's doubles:
// commands go in through the dispatch double, events come out through the
// service-loop double.  The data link is up, traces are on, every block
// is in service.  Expected messages and events are written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_globals.h"
#include "isdn/callctl/callctl.h"
#include "isdn/layer1/bch_data.h"
#include "tests/support/isdn_doubles.h"
#include "tests/support/isdn_start_state.h"
#include "tests/unit/layer3/l3_fixture.h"

namespace cc_test {

using isdn_test::Event;
using q931::Bytes;

// What call control put on L3TOMPVARQ.
struct Rec {
    uint8_t ch;
    uint32_t len;
    Bytes data;  // len bytes
    bool operator==(const Rec &) const = default;
};

class CallCtl : public l3_test::L3Test {
public:
    // The board's call on block b (reference 0x7F00 + b), and the peer's message on it.
    static void ours(uint8_t b, uint8_t s) { enter(b, s, L3_ORIGIN_LOCAL, static_cast<uint16_t>(0x7F00 + b)); }
    static Bytes to_ours(uint8_t b, uint8_t type, const Bytes &elements = {}) {
        return q931::msg(true, static_cast<uint16_t>(0x7F00 + b), type, elements);
    }
    // The peer's call on block b with reference 1 (its messages: msg(false, 1, ...)).
    static void theirs(uint8_t b, uint8_t s) { enter(b, s, L3_ORIGIN_PEER, 0x0001); }

protected:
    void SetUp() override {
        L3Test::SetUp();
        tg_test::isdn_call_control_hooks();
        G_line_est_state.store(L3_LINE_EST);
        Num_Of_Port.store(30);
    }
    void TearDown() override {
        isdn_test::on_trace({});
        Num_Of_Port.store(30);
        L3Test::TearDown();
    }

    // A command of the main control board for port, served by the next
    // layer-3 pass.
    void command(uint8_t port, uint8_t code, const Bytes &payload) {
        isdn_test::dispatch_command(port, code, payload);
        sched.run_passes("layer3_main", 1);
    }

    // The records on L3TOMPVARQ, taken off it.
    static std::vector<Rec> records() {
        std::vector<Rec> v;
        COM_MAILBOX m;
        while (COM_CheckQ(&L3TOMPVARQ))
            if (COM_DeleteQ(&L3TOMPVARQ, &m)) v.push_back({m.ch, m.len, Bytes(m.data, m.data + m.len)});
        return v;
    }
    // The events the service loop sent, one record a pass, until the queue is empty.
    static std::vector<Event> events() {
        while (COM_CheckQ(&L3TOMPVARQ)) isdn_test::service_loop_pass();
        std::vector<Event> e = isdn_test::events();
        isdn_test::clear_events();
        return e;
    }
    static Event refused(uint8_t port, uint8_t reason) { return {port, IPS_EVT_CALL_REFUSED, {255, reason}}; }
};

}  // namespace cc_test

#endif
