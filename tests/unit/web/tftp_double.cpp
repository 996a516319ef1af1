/*
 * Plays back a prepared list of transfers in place of a real TFTP client. Script loads the queue
 * and resets the records; each successful open moves the front transfer into a map keyed by the
 * new handle, where reads step through its blocks until close removes it. One mutex guards all of
 * this, because the code under test may read on another thread while the test looks on. For a held
 * transfer, the reader and the test meet through one condition variable: WaitHeld, then Release.
 */
#include "tests/unit/web/tftp_double.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "tests/unit/web/web_fixture.h"

namespace {

struct Live {
    tftp_test::Transfer t;
    size_t next = 0;
};

std::mutex g_lock;  // guards everything below
std::condition_variable g_cv;
std::deque<tftp_test::Transfer> g_script;
std::vector<tftp_test::Open> g_opens;
int g_oks = 0, g_closes = 0;
bool g_held = false, g_released = false;
std::map<TftpHandle *, std::unique_ptr<Live>> g_live;

}  // namespace

extern "C" TftpHandle *TftpOpen(uint32_t addr, const char *file) {
    std::lock_guard<std::mutex> lk(g_lock);
    // Recorded before the outcome is decided, so failed opens are listed too.
    g_opens.push_back({addr, file ? file : "", web_test::g_slept_us.load()});
    if (g_script.empty() || !g_script.front().opens) {
        // A scripted failure uses up its entry; an empty script simply fails.
        if (!g_script.empty()) g_script.pop_front();
        return nullptr;
    }
    auto *h = new TftpHandle{};
    h->dwTag = TFTP_HANDLE_TAG;
    h->iState = TFTP_STATE_REQ_SENT;
    g_live[h] = std::make_unique<Live>(Live{g_script.front(), 0});
    g_script.pop_front();
    return h;
}

extern "C" int TftpReadWithCRC(TftpHandle *h, uint8_t *buf, int size) {
    std::unique_lock<std::mutex> lk(g_lock);
    Live *l = g_live.at(h).get();
    if (l->t.hold && l->next == 0) {
        g_held = true;
        g_cv.notify_all();
        // The wait gives up g_lock, without which Release could never get in.
        g_cv.wait(lk, [] { return g_released; });
    }
    if (l->next >= l->t.blocks.size()) {
        // The final state appears only with the read after the last block, not with the last block
        // itself.
        h->iState = l->t.end_state;
        return 0;
    }
    const std::string &b = l->t.blocks[l->next++];
    if (static_cast<int>(b.size()) > size) return 0;
    memcpy(buf, b.data(), b.size());
    h->iState = TFTP_STATE_XFER;
    return static_cast<int>(b.size());
}

extern "C" int TftpUpgradeOK(TftpHandle *) {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_oks;
    return 0;
}

extern "C" void TftpClose(TftpHandle *h) {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_closes;
    g_live.erase(h);
    delete h;
}

namespace tftp_test {

void Script(std::vector<Transfer> transfers) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_script.assign(transfers.begin(), transfers.end());
    g_opens.clear();
    g_oks = g_closes = 0;
    g_held = g_released = false;
}

std::vector<std::string> Blocks(const std::string &data) {
    std::vector<std::string> b;
    // 600 bytes give blocks of 512 and 88; 1024 give 512, 512 and an empty one; no data gives one
    // empty block.
    for (size_t off = 0;; off += 512) {
        b.push_back(data.substr(off, 512));
        if (b.back().size() < 512) break;
    }
    return b;
}

std::vector<Open> Opens() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_opens;
}

int UpgradeOks() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_oks;
}

int Closes() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_closes;
}

bool WaitHeld() {
    std::unique_lock<std::mutex> lk(g_lock);
    // The predicate also covers a read that was held before this call.
    return g_cv.wait_for(lk, std::chrono::seconds(60), [] { return g_held; });
}

void Release() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_released = true;
    g_cv.notify_all();
}

}  // namespace tftp_test
