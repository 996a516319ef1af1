#ifndef TESTS_SUPPORT_CTRLSIM_PROC_H
#define TESTS_SUPPORT_CTRLSIM_PROC_H
// The main control board simulator (peers/ctrlsim) as a process of the
// test: the link key written as /home/ctrllink.key in the board root (mode
// 0600, so the board's link loads the same set) and handed to the
// simulator by its host path, a socketpair as its control channel, and
// /usr/bin/python3 started in the calling thread's network namespace (a
// case's own, or the lab's peer namespace entered around the start).  The
// destructor asks it to quit, waits 5 s, then kills it.
//
//   tg_test::CtrlSim sim({.seed = 7, .faults_in = "loss=0.05"});
//   ASSERT_EQ(sim.why(), "");
//   auto a = sim.Request({{"op", "step"}, {"time", 0}, {"expect", 1}});
#include <stdint.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tg_test {

using Json = nlohmann::json;

// Two link key sets that are not the default one.
inline constexpr const char *kCtrlSimKeyA =
    "# test key A\nMA=0x1357\nMB=0x2468\nMC=0x7BDF\nMD=0xEFF7\n"
    "ADDR_SHORT_CTL=240.1.0.1\nADDR_CLASS3=240.1.0.3\nADDR_CLASS4=240.1.0.4\n";
inline constexpr const char *kCtrlSimKeyB =
    "MA = 04097\n  MB=0x0303\nMC=0x3F3F\nMD=0x7E7E\r\n"
    "ADDR_SHORT_CTL=192.0.2.11\nADDR_CLASS3=192.0.2.13\n\nADDR_CLASS4=192.0.2.14\n";

struct CtrlSimOptions {
    std::string ip = "192.0.2.2";     // its own address
    std::string board = "192.0.2.1";  // where its messages go unless a request names another
    int sender = 0x21;                // the main control board
    int version = 18;
    uint64_t seed = 1;
    std::string faults_in{}, faults_out{};  // "loss=0.05,dup=0.05,jitter=400,..."
    bool nak = true;
    bool lockstep = true;             // time moves only with "step"
    std::string key = kCtrlSimKeyA;   // the key file's text; "" leaves the default set, no file
    int max_seconds = 600;
    std::string third_ip{};           // a second address of its own (NAT-discovery replies from a third party)
};

class CtrlSim {
   public:
    explicit CtrlSim(const CtrlSimOptions &options = {});
    ~CtrlSim();
    CtrlSim(const CtrlSim &) = delete;
    CtrlSim &operator=(const CtrlSim &) = delete;

    // "" once the simulator runs, else why not.
    const std::string &why() const { return why_; }
    pid_t pid() const { return pid_; }

    // One request and its answer; {"ok": false, "error": ...} when no answer
    // comes within timeout_ms or the simulator is gone.
    Json Request(const Json &request, int timeout_ms = 60000);
    // {"op": "step"} at a time (ms) with the datagrams the board sent since.
    Json Step(uint64_t ms, unsigned expect) { return Request({{"op", "step"}, {"time", ms}, {"expect", expect}}); }
    // {"op": "send"} with the message's fields.
    Json Send(Json message) {
        message["op"] = "send";
        return Request(message);
    }

    // Its log so far: one object per datagram in or out.
    std::vector<Json> Log() const;
    const std::string &log_path() const { return log_; }

   private:
    std::string why_, log_, buf_;
    pid_t pid_ = -1;
    int ctl_ = -1;
};

std::string Hex(const uint8_t *data, size_t n);
std::vector<uint8_t> Unhex(const std::string &hex);

}  // namespace tg_test

#endif
