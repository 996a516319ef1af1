#ifndef TESTS_INTEROP_LAPD_LAPD_INTEROP_FIXTURE_H
#define TESTS_INTEROP_LAPD_LAPD_INTEROP_FIXTURE_H
// The board's LAPD against libpri: the board up to LAPD on the real line
// (tests/support/lapd_board.h) under the layer-3 double, isdn_nt on the
// line's far end (tests/support/nt_peer.h), both captured.  In virtual
// time, at one instant: the peer's pass (models, step, models), then
// lapd_main, layer3_main and time10m_main.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "isdn/common/isdn_common.h"
#include "isdn/lapd/lapd.h"
#include "platform/hw/hw_models.h"
#include "tests/support/fresh_board.h"
#include "tests/support/l3_double.h"
#include "tests/support/lapd_board.h"
#include "tests/support/nt_peer.h"
#include "tests/support/pass_scheduler.h"
#include "tests/support/tshark.h"

namespace lapd_interop {

typedef std::vector<uint8_t> Bytes;

constexpr char kBoardPcap[] = "lapd.pcap";
constexpr char kPeerPcap[] = "nt.pcap";
constexpr uint64_t kTickMs = 8;  // time10m_main's tick: the board's timers count it

// Q.931 messages of the layer-3 double (user side): a STATUS ENQUIRY on
// call reference n, which libpri does not know, and what libpri answers,
// RELEASE COMPLETE with cause 81 (invalid call reference value).
inline Bytes status_enquiry(uint8_t cref) { return {0x08, 0x02, 0x00, cref, 0x75}; }
inline Bytes release_complete_81(uint8_t cref) { return {0x08, 0x02, 0x80, cref, 0x5A, 0x08, 0x02, 0x81, 0xD1}; }

// tshark's reading of a capture, one line a frame.
inline std::string tshark_fields(const char *pcap, const std::vector<std::string> &fields,
                                 const std::string &filter = "") {
    std::vector<std::string> args = {"-T", "fields"};
    for (const auto &f : fields) args.insert(args.end(), {"-e", f});
    if (!filter.empty()) args.insert(args.end(), {"-Y", filter});
    std::string out;
    EXPECT_TRUE(tg_test::tshark(pcap, args, &out)) << pcap;
    return out;
}

// frame.time_relative of the frames tshark selects, in milliseconds.
inline std::vector<double> times_ms(const char *pcap, const std::string &filter) {
    std::istringstream in(tshark_fields(pcap, {"frame.time_relative"}, filter));
    std::vector<double> t;
    double s;
    while (in >> s) t.push_back(s * 1000.0);
    return t;
}

// C/R, P, F, N(S), N(R) of each frame.
inline std::string transcript(const char *pcap) {
    return tshark_fields(pcap, {"lapd.cr", "lapd.control.p", "lapd.control.f", "lapd.control.n_s",
                                "lapd.control.n_r"});
}

class LapdInterop : public testing::Test {
protected:
    virtual bool board_network_side() const { return false; }
    virtual bool answer_ph_ai() const { return true; }

    void SetUp() override {
        tg_test_fresh_board();
        tg_test::LapdBoardOptions o;
        o.network_side = board_network_side();
        o.pcap = kBoardPcap;
        o.answer_ph_ai = answer_ph_ai();
        ASSERT_TRUE(tg_test::lapd_board_start(o));
        tg_test::NtPeerOptions p;
        p.side = board_network_side() ? "user" : "network";
        p.pcap = kPeerPcap;
        peer = std::make_unique<tg_test::NtPeer>(p);
        ASSERT_TRUE(peer->ok());
        peer_stepping = peer_from_start;
        sched.add("isdn_nt", 1'000'000, [this] {
            if (peer_stepping) peer->pass(sched.now());
            else hw_models_poll();
        });
        isdn_test::add_stack_passes(sched);
    }
    void TearDown() override {
        peer.reset();
        tg_test::lapd_board_stop();
    }

    // For a test that lets the board move first: until start_peer() the
    // pass runs only the models.
    bool peer_from_start = true;
    bool peer_stepping = true;
    void start_peer() { peer_stepping = true; }

    void run_ms(uint64_t ms) { sched.run_for(ms * 1'000'000); }
    // Runs in 1 ms slices until done() or max_ms; true when done.
    bool run_until(const std::function<bool()> &done, uint64_t max_ms) {
        for (uint64_t i = 0; i < max_ms && peer->ok(); ++i) {
            if (done()) return true;
            run_ms(1);
        }
        return done();
    }
    uint64_t now_ms() const { return sched.now() / 1'000'000; }

    static uint8_t state() { return T_PX_LAPD_state[0].load(); }
    bool peer_up() const {
        const auto up = peer->events("DCHAN_UP"), down = peer->events("DCHAN_DOWN");
        return up.size() > down.size();
    }

    // The line start; both ends establish the data link.
    void establish() {
        tg_test::lapd_board_line_start();
        ASSERT_TRUE(run_until([this] { return state() == LAPD_MULT_FRAME_EST && peer_up(); }, 3000))
            << "state " << int(state()) << "\n" << peer->last_reports();
        run_ms(20);  // the acknowledgements settle
    }

    // Q.931 messages layer 3 got in DL_DATA_IND, in order, since the last call.
    static std::vector<Bytes> board_got() {
        std::vector<Bytes> m;
        for (const auto &u : isdn_test::l3_double_taken())
            if (u.type == DL_DATA_IND) m.push_back(u.data);
        return m;
    }
    // Q.931 messages in the I frames the peer reported going dir.
    std::vector<Bytes> peer_i_info(const std::string &dir) const {
        std::vector<Bytes> m;
        for (const Bytes &f : peer->frames(dir))
            if (f.size() >= 4 && !(f[2] & 0x01)) m.emplace_back(f.begin() + 4, f.end());
        return m;
    }

    static bool tshark_here() { return tg_test::tshark_usable(kBoardPcap); }
    // Nothing tshark finds malformed in either capture.
    static void expect_clean_captures() {
        for (const char *pcap : {kBoardPcap, kPeerPcap})
            EXPECT_EQ("", tshark_fields(pcap, {"frame.number"}, "_ws.malformed")) << pcap;
    }

    tg_test::PassScheduler sched;
    std::unique_ptr<tg_test::NtPeer> peer;
};

}  // namespace lapd_interop

#endif
