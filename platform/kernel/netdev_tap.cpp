// A TAP device behind a facade device: the lab's way to real peers.  A
// thread of the facade reads the TAP and receives each frame on the
// device (kf_net_rx, which waits for the processor); the device's driver
// writes what it sends to the TAP.  The thread polls with a short time-out
// so a detach ends it promptly.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/netdevice.h>

#include "platform/kernel/kf_internal.h"
#include "platform/kernel/kf_net.h"

namespace kf {
namespace {

constexpr int kPollMs = 50;
constexpr size_t kMaxFrame = 65536;

struct Tap {
    int fd;
    std::atomic<bool> stop{false};
    std::thread reader;
};

struct Taps {
    std::mutex m;    // guards taps and every write to a TAP's descriptor
    std::map<net_device *, std::unique_ptr<Tap>> taps;
};

Taps &registry() {
    static auto *t = new Taps;
    return *t;
}

std::atomic<int> g_attached{0};

void read_loop(net_device *dev, Tap *tap) {
    std::vector<uint8_t> frame(kMaxFrame);
    while (!tap->stop.load(std::memory_order_acquire)) {
        struct pollfd p = {tap->fd, POLLIN, 0};
        int r = poll(&p, 1, kPollMs);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        ssize_t n = read(tap->fd, frame.data(), frame.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        netdev_capture_rx(dev, frame.data(), static_cast<size_t>(n));
        kf_net_rx(dev, frame.data(), static_cast<size_t>(n));
    }
}

// Stops and joins the reader of a TAP taken out of the registry.
void finish(std::unique_ptr<Tap> tap) {
    tap->stop.store(true, std::memory_order_release);
    if (tap->reader.joinable()) tap->reader.join();
}

}  // namespace

bool tap_attached() { return g_attached.load(std::memory_order_acquire) > 0; }

void tap_send(struct net_device *dev, const void *frame, size_t len) {
    if (!tap_attached()) return;
    Taps &t = registry();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.taps.find(dev);
    if (it != t.taps.end()) (void)!write(it->second->fd, frame, len);
}

void tap_detach_all() {
    std::vector<std::unique_ptr<Tap>> gone;
    {
        Taps &t = registry();
        std::lock_guard<std::mutex> lk(t.m);
        for (auto &e : t.taps) gone.push_back(std::move(e.second));
        t.taps.clear();
        g_attached.store(0, std::memory_order_release);
    }
    for (auto &tap : gone) finish(std::move(tap));
}

}  // namespace kf

using namespace kf;

extern "C" int kf_netdev_attach_tap(struct net_device *dev, int fd) {
    if (!dev || fd < 0) return -ENOENT;
    Taps &t = registry();
    std::lock_guard<std::mutex> lk(t.m);
    if (t.taps.count(dev)) return -EBUSY;
    auto tap = std::make_unique<Tap>();
    tap->fd = fd;
    Tap *raw = tap.get();
    raw->reader = std::thread(read_loop, dev, raw);
    t.taps[dev] = std::move(tap);
    g_attached.fetch_add(1, std::memory_order_release);
    return 0;
}

extern "C" int kf_netdev_detach_tap(struct net_device *dev) {
    std::unique_ptr<Tap> tap;
    {
        Taps &t = registry();
        std::lock_guard<std::mutex> lk(t.m);
        auto it = t.taps.find(dev);
        if (it == t.taps.end()) return -ENOENT;
        tap = std::move(it->second);
        t.taps.erase(it);
        g_attached.fetch_sub(1, std::memory_order_release);
    }
    finish(std::move(tap));
    return 0;
}
