// Private requests of the board's Ethernet driver.  The thread-name
// registry lives here because the request carries the data block's address
// rather than the block: bytes 17-20 hold its low 32 bits, bytes 25-28 the
// upper 32 bits on a 64-bit build.  The block is copied in and out with
// checked copies, as the driver's copy_from_user/copy_to_user would.
#include "pal/taskinfo.h"

#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/board_priv.h"
#include "pal/pal.h"

namespace {

constexpr size_t kNameMax = TASKINFO_NAME_MAX - 1;  // characters, then the NUL

struct Entry {
    uint32_t pid, tid;
    std::string name;
};

std::mutex g_lock;  // guards everything below
std::vector<Entry> g_names;
std::string g_revision;
int32_t g_timediff;
std::map<std::string, uint32_t> g_vlan;  // interface -> word; 0 = untagged

uint32_t be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void put_be32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

bool copy_in(void *dst, uintptr_t src, size_t n) {
    if (n == 0) return true;
    struct iovec l{dst, n}, r{reinterpret_cast<void *>(src), n};
    return src && process_vm_readv(getpid(), &l, 1, &r, 1, 0) == static_cast<ssize_t>(n);
}
bool copy_out(uintptr_t dst, const void *src, size_t n) {
    if (n == 0) return true;
    struct iovec l{const_cast<void *>(src), n}, r{reinterpret_cast<void *>(dst), n};
    return dst && process_vm_writev(getpid(), &l, 1, &r, 1, 0) == static_cast<ssize_t>(n);
}

// The driver's own devices; any other name is no device of it.
bool board_ifname(const char *n) { return !strcmp(n, "eth0") || !strcmp(n, "eth1") || !strcmp(n, "wan0"); }

int fail(int e) {
    errno = e;
    return -1;
}

int taskinfo(unsigned char *b) {
    uint8_t sub = b[16];
    uintptr_t addr = static_cast<uintptr_t>(be32(b + 17));
    if (sizeof(uintptr_t) > 4) addr |= static_cast<uintptr_t>(static_cast<uint64_t>(be32(b + 25)) << 32);
    uint32_t len = be32(b + 21);
    unsigned char block[sizeof(ThreadNameEntry)] = {};
    std::lock_guard<std::mutex> lk(g_lock);
    switch (sub) {
    case TASKINFO_SET_NAME: {
        if (len < 8 || len > 8 + kNameMax) return fail(EINVAL);
        if (!copy_in(block, addr, len)) return fail(EFAULT);
        Entry e;
        memcpy(&e.pid, block, 4);
        memcpy(&e.tid, block + 4, 4);
        e.name.assign(reinterpret_cast<char *>(block + 8), strnlen(reinterpret_cast<char *>(block + 8), len - 8));
        for (auto &x : g_names)
            if (x.tid == e.tid && x.pid == e.pid) {
                x.name = e.name;
                return 0;
            }
        g_names.push_back(std::move(e));
        return 0;
    }
    case TASKINFO_DEL_NAME: {
        if (len < 8) return fail(EINVAL);
        if (!copy_in(block, addr, 8)) return fail(EFAULT);
        uint32_t pid, tid;
        memcpy(&pid, block, 4);
        memcpy(&tid, block + 4, 4);
        auto it = std::find_if(g_names.begin(), g_names.end(),
                               [&](const Entry &x) { return x.tid == tid && (pid == 0 || x.pid == pid); });
        if (it == g_names.end()) return fail(ENOENT);
        g_names.erase(it);
        return 0;
    }
    case TASKINFO_GET_NAME: {
        if (len < 9) return fail(EINVAL);
        if (!copy_in(block, addr, 8)) return fail(EFAULT);
        uint32_t id;
        memcpy(&id, block, 4);
        uint32_t n = ~id;
        if (n >= g_names.size()) return fail(ENOENT);
        const Entry &e = g_names[n];
        size_t room = std::min<size_t>(len - 8, kNameMax + 1);
        size_t nl = std::min(e.name.size(), room - 1);
        memcpy(block, &e.pid, 4);
        memcpy(block + 8, e.name.data(), nl);
        block[8 + nl] = 0;
        if (!copy_out(addr, block, 4) || !copy_out(addr + 8, block + 8, nl + 1)) return fail(EFAULT);
        put_be32(b + 21, static_cast<uint32_t>(8 + nl));
        return 0;
    }
    case TASKINFO_SET_REVISION: {
        if (len > kNameMax) return fail(EINVAL);
        if (!copy_in(block, addr, len)) return fail(EFAULT);
        g_revision.assign(reinterpret_cast<char *>(block), len);
        return 0;
    }
    default:
        return fail(EINVAL);
    }
}

}  // namespace

extern "C" int pal_taskinfo_ioctl(int, unsigned long request, void *arg) {
    struct ifreq ifr;
    if (!arg || !copy_in(&ifr, reinterpret_cast<uintptr_t>(arg), sizeof ifr)) return fail(EFAULT);
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
    if (!board_ifname(ifr.ifr_name)) return fail(ENODEV);
    auto *b = reinterpret_cast<unsigned char *>(&ifr);
    int rc;
    switch (request) {
    case SIOCPRIV_TASKINFO:
        rc = taskinfo(b);
        break;
    case SIOCPRIV_SET_TIMEDIFF: {
        std::lock_guard<std::mutex> lk(g_lock);
        g_timediff = static_cast<int32_t>(be32(b + 16));
        rc = 0;
        break;
    }
    case SIOCPRIV_SET_VLAN:
    case SIOCPRIV_CLEAR_VLAN: {
        uint32_t word = 0;
        if (request == SIOCPRIV_SET_VLAN) memcpy(&word, b + 16, 4);
        std::lock_guard<std::mutex> lk(g_lock);
        g_vlan[ifr.ifr_name] = word;
        rc = 0;
        break;
    }
    default:
        return fail(EOPNOTSUPP);
    }
    if (rc == 0 && !copy_out(reinterpret_cast<uintptr_t>(arg), &ifr, sizeof ifr)) return fail(EFAULT);
    return rc;
}

extern "C" int pal_taskinfo_install(void) {
    int rc = 0;
    for (unsigned long r : {SIOCPRIV_TASKINFO, SIOCPRIV_SET_TIMEDIFF, SIOCPRIV_SET_VLAN, SIOCPRIV_CLEAR_VLAN})
        if (pal_register_priv_ioctl(r, pal_taskinfo_ioctl) != 0) rc = -1;
    return rc;
}

extern "C" size_t pal_threadname_count(void) {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_names.size();
}

extern "C" int pal_threadname_entry(size_t i, uint32_t *pid, uint32_t *tid, char *name, size_t room) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (i >= g_names.size()) return -1;
    const Entry &e = g_names[i];
    if (pid) *pid = e.pid;
    if (tid) *tid = e.tid;
    if (name && room) snprintf(name, room, "%s", e.name.c_str());
    return 0;
}

extern "C" int32_t pal_timediff(void) {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_timediff;
}

extern "C" int pal_vlan_word(const char *ifname, uint32_t *word) {
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_vlan.find(ifname ? ifname : "");
    if (it == g_vlan.end()) return -1;
    if (word) *word = it->second;
    return it->second ? 1 : 0;
}

extern "C" void pal_revision(char *buf, size_t room) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (buf && room) snprintf(buf, room, "%s", g_revision.c_str());
}

extern "C" void pal_taskinfo_reset(void) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_names.clear();
    g_revision.clear();
    g_timediff = 0;
    g_vlan.clear();
}
