// The link and the simulator in lock-step (see link_lockstep.h).
#include "tests/support/link_lockstep.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/msg.h>
#include <time.h>

#include <mutex>

#include "ctrllink/pt_msgq.h"
#include "ctrllink/pt_pkt_rx.h"
#include "ctrllink/pt_pkt_tx.h"
#include "ctrllink/pt_tmr.h"
#include "pal/pal.h"
#include "tests/support/ctrllink_kit.h"

extern "C" int __real_clock_gettime(clockid_t, struct timespec *);

namespace tg_test {
namespace {

constexpr uint64_t kT0Ns = 1000ull * 1000000000ull;
constexpr uint64_t kRealBoundMs = 2000;
constexpr uint8_t kBoardMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr uint8_t kMarkerIe = 0x7F;

uint64_t RealMs() {
    struct timespec t;
    __real_clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

uint64_t BoardMs(uint64_t monoNs) { return (monoNs - kT0Ns) / 1000000; }

void SleepHook(uint32_t ms) { pal_clock_advance(static_cast<uint64_t>(ms) * 1000000); }

unsigned long QueueCount(int object, int mode) {
    struct msqid_ds ds = {};
    int desc = g_astrMsgQMngInfo[object][mode].siDesc;
    if (desc == -1 || msgctl(desc, IPC_STAT, &ds) != 0) return 0;
    return ds.msg_qnum;
}

}  // namespace

struct LinkLockStep::Tap {
    std::mutex lock;  // guards everything below
    std::vector<Tapped> seen;
    uint64_t outToSim = 0, inFromSim = 0;

    static void Report(const pal_net_datagram *d, void *ctx) {
        auto *t = static_cast<Tap *>(ctx);
        uint32_t peer = ntohl(d->peer.sin_addr.s_addr);
        // the simulator's own address and its third one (CtrlSimOptions::third_ip);
        // the board's own group datagrams come back on lo: not the simulator's
        bool sim = peer == kLinkHcumIp || peer == kLinkPeerIp || (d->dir == PAL_NET_OUT && peer == PT_LINK_MC_GROUP);
        if (!sim) return;
        const auto *b = static_cast<const uint8_t *>(d->data);
        std::lock_guard<std::mutex> lk(t->lock);
        (d->dir == PAL_NET_OUT ? t->outToSim : t->inFromSim) += 1;
        t->seen.push_back({d->dir == PAL_NET_OUT, BoardMs(d->mono_ns), peer, ntohs(d->peer.sin_port),
                           ntohs(d->local.sin_port), std::vector<uint8_t>(b, b + d->len)});
    }
};

std::vector<uint8_t> MarkedAppMsg(uint8_t code, uint32_t marker, const std::vector<uint8_t> &elements) {
    std::vector<uint8_t> e = elements;
    e.insert(e.end(), {kMarkerIe, 4, static_cast<uint8_t>(marker >> 24), static_cast<uint8_t>(marker >> 16),
                       static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker)});
    return app_msg(code, e);
}

std::optional<uint32_t> MarkerOf(const std::vector<uint8_t> &app) {
    if (app.size() < 9) return std::nullopt;
    size_t end = std::min(app.size(), static_cast<size_t>(9 + (app[7] << 8 | app[8])));
    for (size_t i = 9; i < end;) {
        if (app[i] & 0x80) {
            ++i;
            continue;
        }
        if (i + 2 > end || i + 2 + app[i + 1] > end) break;
        if (app[i] == kMarkerIe && app[i + 1] == 4)
            return static_cast<uint32_t>(app[i + 2]) << 24 | app[i + 3] << 16 | app[i + 4] << 8 | app[i + 5];
        i += 2 + app[i + 1];
    }
    return std::nullopt;
}

LinkLockStep::LinkLockStep(CtrlSimOptions o, uint32_t linkFlags) : tap_(std::make_unique<Tap>()) {
    o.lockstep = true;
    struct in_addr a;
    a.s_addr = htonl(kLinkHcumIp);
    o.ip = inet_ntoa(a);
    a.s_addr = htonl(kLinkBoardIp);
    o.board = inet_ntoa(a);
    sim_ = std::make_unique<CtrlSim>(o);
    if (!sim_->why().empty()) {
        why_ = sim_->why();
        return;
    }
    reset_link_doubles();
    set_board_identity(kLinkBoardIp, kBoardMac);
    ptTmrSetMSleepHook(SleepHook);
    pal_clock_set_virtual(1, kT0Ns);
    ptKTSProtSetThreadless(1);
    if (ptKTSProtInitialize(linkFlags) != 0) {
        why_ = "the link did not start";
        return;
    }
    started_ = true;
    ptKTSProtSetHCUMAddr(kLinkHcumIp, 0xFFFFFF00u);
    appmain_ = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB, 0);
    prottx_ = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SND, 0);
    if (appmain_ == -1 || prottx_ == -1) {
        why_ = "the gateway core's queues do not open";
        return;
    }
    // whatever an earlier case of this process left in the queues
    std::vector<uint8_t> app;
    while (ReadAppMain(&app)) {
    }
    uint8_t msg[PT_MSGQ_MSG_MAX_LEN];
    while (ptMsgQReceive(g_siPktTxMsgQIDs[PT_MSGQ_OBJ_PROT_TX], msg, sizeof msg) > 0) {
    }
    pal_net_set_tap(Tap::Report, tap_.get());
}

LinkLockStep::~LinkLockStep() {
    pal_net_set_tap(nullptr, nullptr);
    if (started_) ptKTSProtTerminate();
    ptKTSProtSetThreadless(0);
    ptTmrSetMSleepHook(nullptr);
    pal_clock_set_virtual(0, 0);
    sim_.reset();
}

uint64_t LinkLockStep::Now() const { return BoardMs(pal_clock_monotonic_ns()); }

bool LinkLockStep::Fail(const std::string &why) {
    why_ = why;
    return false;
}

uint64_t LinkLockStep::BoardFirstTimer() const {
    if (!g_pstrTmrRegHead) return kNever;
    const struct timeval &e = g_pstrTmrRegHead->tExpTime;
    uint64_t us = static_cast<uint64_t>(e.tv_sec) * 1000000 + static_cast<uint64_t>(e.tv_usec);
    uint64_t ms = (us + 999) / 1000;
    return ms <= kT0Ns / 1000000 ? 0 : ms - kT0Ns / 1000000;
}

bool LinkLockStep::BoardPasses() {
    auto transmit = [] {
        while (QueueCount(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RCV) > 0) ptPktTxThreadPass();
    };
    transmit();
    uint64_t read = 0, last = RealMs();
    for (;;) {
        uint64_t in;
        {
            std::lock_guard<std::mutex> lk(tap_->lock);
            in = tap_->inFromSim;
        }
        if (in >= simSent_) break;
        if (in > read) {
            read = in;
            last = RealMs();
        } else if (RealMs() - last > kRealBoundMs) {
            return Fail("the board read " + std::to_string(in) + " of the simulator's " + std::to_string(simSent_) +
                        " datagrams; the next did not come within 2 s");
        }
        ptPktRxThreadPass();
    }
    transmit();
    return true;
}

bool LinkLockStep::Run(const Scenario &scenario, uint64_t limitMs) {
    if (!why_.empty()) return false;
    uint64_t next = 0;  // the scenario's
    for (;;) {
        if (!BoardPasses()) return false;
        uint64_t out;
        {
            std::lock_guard<std::mutex> lk(tap_->lock);
            out = tap_->outToSim;
        }
        uint64_t now = Now();
        if (out == outStepped_) {
            uint64_t t = std::min({BoardFirstTimer(), simNext_, next});
            if (t == kNever) return true;  // nothing is left to happen
            if (t > limitMs) return Fail("still running at " + std::to_string(limitMs) + " ms");
            if (t > now) {
                pal_clock_advance((t - now) * 1000000);
                now = t;
            }
            ptTmrAppTimerProcess();
        }
        if (next <= now) next = scenario(now);
        {
            std::lock_guard<std::mutex> lk(tap_->lock);
            out = tap_->outToSim;
        }
        if (out == outStepped_ && simNext_ > now && !simDirty_) continue;  // nothing for the simulator
        simDirty_ = false;
        Json a = sim_->Step(now, static_cast<unsigned>(out - outStepped_));
        outStepped_ = out;
        if (!a.value("ok", false)) return Fail("step at " + std::to_string(now) + " ms: " + a.dump());
        simSent_ += a["sent"].get<uint64_t>();
        simNext_ = a["next"].is_null() ? kNever : a["next"].get<uint64_t>();
        Gather(a);
    }
}

void LinkLockStep::Gather(const Json &a) {
    for (auto *list : {&acked, &gaveUp, &delivered, &subctl}) {
        const char *name = list == &acked ? "acked" : list == &gaveUp ? "gaveup" : list == &delivered ? "delivered" : "subctl";
        if (a.contains(name))
            for (const Json &e : a[name]) list->push_back(e);
    }
}

Json LinkLockStep::SimOp(Json request) {
    request["time"] = Now();
    simDirty_ = true;
    Json a = sim_->Request(request);
    Gather(a);
    return a;
}

int LinkLockStep::PostEvent(const std::vector<uint8_t> &app) {
    uint8_t dest[10];
    int n = ptPktTxMakeAddrInfo(dest, kLinkHcumIp, PT_LINK_UC_PORT);
    return ptMsgQSendType3Msg(prottx_, 0, PT_MSGQ_MSG_MPPP_EVT, PT_SUBMSG_SND_UC, dest, static_cast<unsigned>(n),
                              app.data(), static_cast<unsigned>(app.size()));
}

Json LinkLockStep::SimSend(Json message) {
    message["time"] = Now();
    simDirty_ = true;
    return sim_->Send(std::move(message));
}

bool LinkLockStep::ReadAppMain(std::vector<uint8_t> *app, uint32_t *sub) {
    alignas(4) uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    if (ptMsgQReceive(appmain_, buf, sizeof buf) <= 0) return false;
    const uint8_t *d1, *d2;
    uint16_t l1, l2;
    if (ptMsgQGetParamType3(buf, sub, &d1, &l1, &d2, &l2) != 0) return false;
    app->assign(d2, d2 + l2);
    return true;
}

int LinkLockStep::AppMainFreeBytes() const { return ptMsgQGetFreeBytes(appmain_); }

unsigned long LinkLockStep::AppMainWaiting() const { return QueueCount(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RCV_NB); }

std::vector<Tapped> LinkLockStep::Taps() const {
    std::lock_guard<std::mutex> lk(tap_->lock);
    return tap_->seen;
}

}  // namespace tg_test
