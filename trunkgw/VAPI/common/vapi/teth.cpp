// The Ethernet transport adapter: the DSPE socket, the device addresses,
// the MAC table and the receive thread (see teth.h for the threads).
#include "VAPI/common/vapi/teth.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>

#include "VAPI/common/vapi/vapi_error.h"
#include "services/threadname.h"

int iSockFd_g = -1;
std::atomic<uint8_t> startedEncaps{0};
PFNGtlReadCb gtl_read_cb = nullptr;
std::atomic<uint8_t> bStartedCbThread_g{0};
SThread *pstCbThread_g = nullptr;
std::atomic<SEthDevNode *> apstEthTable[TETH_MAC_BUCKETS];

namespace {

// An idle receive thread wakes after this long to check its run flag again, even when no wake-up
// byte arrives.
constexpr uint32_t kSelectMs = 3000;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int g_wake[2] = {-1, -1};         // the receive thread's wake-up pipe
// Held while a frame is handed to the library; recursive, as a callback
// may close a device itself.
std::recursive_mutex g_dispatch;
// Set by TETH_StopDispatch and cleared by TETH_Init. While it is set, frames are still read from
// the socket and converted, then dropped.
bool g_dispatch_off = false;      // guarded by g_dispatch
std::atomic<uint8_t> g_manual{0};

// Resetting each end to -1 makes a second call do nothing and keeps rcv_pass from selecting on a
// closed descriptor.
void close_wake() {
    for (int &fd : g_wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// One pass of the receive loop: 1 a frame was handled, 0 none came.
int rcv_pass(uint32_t timeout_ms) {
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(iSockFd_g, &rd);
    int top = iSockFd_g;
    if (g_wake[0] >= 0) {
        FD_SET(g_wake[0], &rd);
        if (g_wake[0] > top) top = g_wake[0];
    }
    struct timeval tv;
    // 1500 ms becomes 1 s and 500000 us; the microsecond part must stay below one million.
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = static_cast<long>(timeout_ms % 1000) * 1000;
    // A timeout and an error, such as an interrupting signal, both count as no frame. The
    // descriptor sets are not to be tested after an error, so this return comes first.
    if (select(top + 1, &rd, nullptr, nullptr, &tv) <= 0) return 0;
    if (g_wake[0] >= 0 && FD_ISSET(g_wake[0], &rd)) {
        // Drains the pipe; a byte left in it would make the next select return at once.
        char b[16];
        (void)!read(g_wake[0], b, sizeof b);
    }
    if (!FD_ISSET(iSockFd_g, &rd)) return 0;
    TETH_RcvHandler(iSockFd_g);
    return 1;
}

// A message header of n command buffers and one address, as the DSPE
// socket takes and gives frames.
void frame_header(struct msghdr &m, struct iovec *iov, SDspeCmd *cmds, uint32_t n, SDspeAddr *addr) {
    // The vectors and the header only point at the caller's buffers and address, which must stay
    // alive until sendmsg or recvmsg has returned.
    for (uint32_t i = 0; i < n; ++i) {
        iov[i].iov_base = &cmds[i];
        iov[i].iov_len = sizeof cmds[i];
    }
    memset(&m, 0, sizeof m);
    m.msg_name = addr;
    m.msg_namelen = sizeof *addr;
    m.msg_iov = iov;
    m.msg_iovlen = n;
}

}  // namespace

// The first two bytes do not count. For 00:11:22:33:44:56, 0x2233 ^ 0x4456 is 0x6665, whose low
// ten bits give bucket 0x265 (613). The mask keeps the index in range and reaches every bucket
// only while TETH_MAC_BUCKETS is a power of two.
extern "C" uint32_t TETH_MacBucket(const uint8_t *mac) {
    return ((mac[2] * 256u + mac[3]) ^ (mac[4] * 256u + mac[5])) & (TETH_MAC_BUCKETS - 1);
}

// Walks the bucket to its last link and appends there, so a concurrent eth_deviceId_lookup sees
// either the old chain or the complete new node. The append is a plain store, not a
// compare-and-swap: two calls must not overlap.
extern "C" int add_eth_deviceId(const SGtlDspeItf *itf, uint32_t devid) {
    std::atomic<SEthDevNode *> *link = &apstEthTable[TETH_MacBucket(itf->aucDevMac)];
    for (SEthDevNode *n = link->load(std::memory_order_acquire); n; n = n->next.load(std::memory_order_acquire)) {
        if (memcmp(n->mac, itf->aucDevMac, 6) == 0) return SUCCESS;  // the first registration keeps its id
        link = &n->next;
    }
    SEthDevNode *node = static_cast<SEthDevNode *>(UT_calloc(1, sizeof(SEthDevNode)));
    if (!node) return TETH_ERR_NOMEM;
    memcpy(node->mac, itf->aucDevMac, 6);
    node->devid = devid;
    node->next.store(nullptr, std::memory_order_relaxed);
    // Published last: the release store makes mac, devid and next visible to a reader that loads
    // this pointer with acquire.
    link->store(node, std::memory_order_release);
    return SUCCESS;
}

extern "C" int eth_deviceId_lookup(const uint8_t *mac, uint32_t *devid) {
    for (SEthDevNode *n = apstEthTable[TETH_MacBucket(mac)].load(std::memory_order_acquire); n;
         n = n->next.load(std::memory_order_acquire))
        if (memcmp(n->mac, mac, 6) == 0) {
            *devid = n->devid;
            return SUCCESS;
        }
    return TETH_ERR_DEVICE_NOT_FOUND;
}

// Detaching a head does not stop a walk already inside its chain, so the receive thread must have
// ended before this runs.
extern "C" void rem_all_devices(void) {
    for (auto &head : apstEthTable) {
        SEthDevNode *n = head.exchange(nullptr);
        while (n) {
            SEthDevNode *next = n->next.load();
            free(n);
            n = next;
        }
    }
}

extern "C" void print_devinfo(const SGtlDspeItf *itf) {
    if (!itf) {
        UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "Device Info is NULL\n");
        return;
    }
    const uint8_t *m = itf->aucDevMac;
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "Device Info: \n");
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "Device MAC: ");
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "%x:%x:%x:%x:%x:%x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "is Ack required: %x\n", itf->bAckRequired);
}

extern "C" int TETH_GetInterfaceMac(const char *name, uint8_t *mac) {
    if (!name || !mac) return -1;
    return UT_GetIfHwAddr(name, mac) == 0 ? 0 : -1;
}

extern "C" void TETH_SetManualRcv(int manual) { g_manual.store(manual ? 1 : 0); }

// The socket, the callback and the cleared dispatch flag are in place before the thread starts,
// because its first pass may already use them. In manual mode neither the thread nor its pipe is
// created.
extern "C" int TETH_Init(PFNGtlReadCb read_cb, SGtlItfOps *ops, SGtlDevEntry *, uint32_t) {
    if (startedEncaps.load()) {
        UT_ErrorLog(UT_MOD_GTL, " TETH_Init : DSPE Already Started.....\n");
        return TETH_ERR_ALREADY_STARTED;
    }
    if (!read_cb || !ops) {
        UT_ErrorLog(UT_MOD_GTL, " TETH_Init : GTL Call back is NULL.\n");
        return TETH_ERR_NULL_POINTER;
    }
    iSockFd_g = socket(AF_DSPE, SOCK_RAW, ETH_P_DSPE);
    if (iSockFd_g < 0) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_Init : DSPE Start failed\n");
        return TETH_ERR_START_FAILED;
    }
    gtl_read_cb = read_cb;
    {
        std::lock_guard<std::recursive_mutex> lk(g_dispatch);
        g_dispatch_off = false;
    }
    ops->pfnOpen = TETH_Open;
    ops->pfnClose = TETH_Close;
    ops->pfnReset = TETH_Reset;
    ops->pfnWrite = TETH_Write;
    ops->pfnShutdown = TETH_Shutdown;
    startedEncaps.store(1);
    if (!g_manual.load() && !bStartedCbThread_g.load()) {
        // Set before the thread exists, since TETH_RcvThread leaves its loop as soon as it reads
        // 0.
        bStartedCbThread_g.store(1);
        // A failed pipe2 skips the thread creation, so the undo below never has a running thread
        // to stop.
        if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0 || !(pstCbThread_g = UT_ThreadCreate(TETH_RcvThread, nullptr))) {
            // not started after all: a later TETH_Init may try again
            bStartedCbThread_g.store(0);
            close_wake();
            startedEncaps.store(0);
            close(iSockFd_g);
            iSockFd_g = -1;
            gtl_read_cb = nullptr;
            UT_ErrorLog(UT_MOD_GTL, "TETH_Init : Thread creation FAILED\n");
            return TETH_ERR_START_FAILED;
        }
    }
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "TETH_Init : DSPE  Started .....\n");
    return SUCCESS;
}

// Builds the device's socket address, enters its MAC in the table and registers it with the
// socket. The handle is that address block; it is stored only on success and lives until
// TETH_Close frees it.
extern "C" int TETH_Open(uint32_t devid, void *itf_block, void **handle, uint32_t) {
    if (!startedEncaps.load()) return TETH_ERR_NOT_STARTED;
    const SGtlDspeItf *itf = static_cast<const SGtlDspeItf *>(itf_block);
    SDspeAddr *addr = static_cast<SDspeAddr *>(UT_calloc(1, sizeof(SDspeAddr)));
    if (!addr) {
        UT_ErrorLog(UT_MOD_GTL, " TETH_Open : Error Allocating Memory\n");
        return TETH_ERR_NOMEM;
    }
    int failed = SUCCESS;
    if (TETH_GetInterfaceMac(itf->pcItfName, addr->ifmac) != 0) {
        UT_ErrorLog(UT_MOD_GTL, " TETH_Open : Can not get Interface Mac\n");
        failed = TETH_ERR_SOCKET_OPTION;
    }
    addr->family = AF_DSPE;
    // The high byte goes first, which gives network order whatever the byte order of the host.
    addr->ethertype[0] = ETH_P_DSPE >> 8;
    addr->ethertype[1] = ETH_P_DSPE & 0xFF;
    memcpy(addr->devmac, itf->aucDevMac, sizeof addr->devmac);
    addr->kind = DSPE_KIND_COMMAND;
    addr->ifindex = if_nametoindex(itf->pcItfName);
    if (failed != SUCCESS) {
        free(addr);
        return failed;
    }
    if (add_eth_deviceId(itf, devid) != SUCCESS) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_Open : Unable to add target \n");
        free(addr);
        return TETH_ERR_ADD_TARGET_FAILED;
    }
    DSPE_OPT_TARGET target;
    memset(&target, 0, sizeof target);
    memcpy(target.devmac, itf->aucDevMac, sizeof target.devmac);
    target.ifindex = addr->ifindex;
    // The sense is inverted: bAckRequired 1 gives noack 0.
    target.noack = itf->bAckRequired ? 0 : 1;
    if (setsockopt(iSockFd_g, SOL_DSPE, DSPE_OPT_TARGET_NAME, &target, sizeof target) != 0) {
        // the device is not registered: no handle is given out
        UT_ErrorLog(UT_MOD_GTL, "TETH_Open :cannot set  DSPE socket option\n");
        free(addr);
        return TETH_ERR_SOCKET_OPTION;
    }
    *handle = addr;
    return SUCCESS;
}

extern "C" int TETH_Close(void *handle) {
    free(handle);  // the MAC stays in the table until shutdown
    return SUCCESS;
}

extern "C" int TETH_Reset(void *) { return SUCCESS; }

// Sends one message as one frame without waiting. The message is not freed here, on success or on
// failure.
extern "C" int TETH_Write(void *handle, SGtlMsg *msg) {
    if (!msg || !msg->fifo) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_Write : GTL Message is NULL \n");
        return TETH_ERR_NULL_POINTER;
    }
    SDspeAddr addr;
    // Channel and destination change per message, so they are set in a local copy; threads sending
    // through the same handle do not disturb each other.
    memcpy(&addr, handle, sizeof addr);
    addr.channel = msg->param2;
    SDspeCmd cmds[DSPE_MAX_CMDS];
    uint32_t n = 0;
    int broadcast = 0;
    int rc = TETH_GtlToDspe(msg, cmds, &n, &broadcast);
    if (rc != SUCCESS) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_Write : message not sendable (%d)\n", rc);
        return rc;
    }
    if (broadcast) memcpy(addr.devmac, kBroadcastMac, sizeof addr.devmac);
    struct iovec iov[DSPE_MAX_CMDS];
    struct msghdr m;
    frame_header(m, iov, cmds, n, &addr);
    printMessage(msg);
    UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "TETH_Write: Calling sendmsg\n");
    // With MSG_DONTWAIT a full send queue is reported as a failure instead of blocking the sending
    // thread.
    if (sendmsg(iSockFd_g, &m, MSG_DONTWAIT) < 0) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_Write: sendmsg Failed\n");
        return GTL_ERR_ADAPTER_FAILED;
    }
    return SUCCESS;
}

// Reads one frame, turns it into an SGtlMsg and hands it to the callback. Message and fifo are
// freed as soon as the callback returns, so the callback must not keep pointers to them.
extern "C" void TETH_RcvHandler(int sock) {
    SDspeCmd cmds[DSPE_MAX_CMDS];
    struct iovec iov[DSPE_MAX_CMDS];
    SDspeAddr src;
    // Starts at 0, so a frame for which no count is stored is dropped by the test after recvmsg.
    uint32_t count = 0;
    struct msghdr m;
    frame_header(m, iov, cmds, DSPE_MAX_CMDS, &src);
    m.msg_control = &count;  // the board kernel stores the command count there
    m.msg_controllen = 0;
    if (recvmsg(sock, &m, MSG_TRUNC) <= 0 || count < 1) return;
    SGtlMsg *msg = static_cast<SGtlMsg *>(UT_calloc(1, sizeof(SGtlMsg)));
    if (!msg) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_RcvHandler : Memory is Not avilable \n");
        return;
    }
    uint32_t devid = 0;
    // A frame from a MAC that is not in the table has no device id to report and is dropped.
    if (eth_deviceId_lookup(src.ifmac, &devid) != SUCCESS) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_RcvHandler : Unable to lookup device MAC \n");
        free(msg);
        return;
    }
    if (TETH_DspeToGtl(cmds, count, src.kind, src.channel, msg) != SUCCESS) {
        // The message was allocated zeroed, so fifo is null, and free does nothing, if the
        // conversion failed before setting it.
        free(msg->fifo);
        free(msg);
        return;
    }
    UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "TETH_RcvHandler : Rcv Messge:\n");
    printMessage(msg);
    {
        // The lock is held for the whole callback; that is what lets TETH_StopDispatch wait for
        // it. The flag is tested under the same lock, so no callback starts after that function
        // has returned.
        std::lock_guard<std::recursive_mutex> lk(g_dispatch);
        if (gtl_read_cb && !g_dispatch_off) gtl_read_cb(devid, msg);
    }
    free(msg->fifo);
    free(msg);
}

extern "C" void *TETH_RcvThread(void *) {
    setthreadname("TETH_RcvThread");
    UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "TETH_RcvThread: ENTRY\n");
    while (bStartedCbThread_g.load()) rcv_pass(kSelectMs);
    UT_LOG(UT_MOD_GTL, UT_SEV_DEBUG, "TETH_RcvThread: EXIT\n");
    return nullptr;
}

extern "C" int TETH_RcvPass(uint32_t timeout_ms) {
    if (!startedEncaps.load() || bStartedCbThread_g.load()) return -1;
    return rcv_pass(timeout_ms);
}

// Called from inside a callback, it does not wait, because the mutex is recursive and that thread
// already holds it; the flag then takes effect from the next frame.
extern "C" void TETH_StopDispatch(void) {
    std::lock_guard<std::recursive_mutex> lk(g_dispatch);  // waits for a frame being handled
    g_dispatch_off = true;
}

extern "C" int TETH_Shutdown(void) {
    if (!startedEncaps.load()) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_Shutdown : DSPE Not Started.....\n");
        return TETH_ERR_NOT_STARTED;
    }
    // the thread leaves its select at once and ends before the socket goes
    if (bStartedCbThread_g.exchange(0)) {
        // The byte stays in the pipe until it is read, so the wake-up also works when the thread
        // is between two selects at this moment.
        char c = 1;
        (void)!write(g_wake[1], &c, 1);
        // The pipe is closed only after the join, as the thread may still be selecting on it or
        // reading from it.
        UT_ThreadJoin(pstCbThread_g);
        free(pstCbThread_g);
        pstCbThread_g = nullptr;
        close_wake();
    }
    int rc = SUCCESS;
    // A failed close changes only the return code; the remaining state is reset all the same, so
    // TETH_Init can run again.
    if (close(iSockFd_g) != 0) {
        UT_ErrorLog(UT_MOD_GTL, "TETH_Shutdown : DSPE Sock close Failed\n");
        rc = TETH_ERR_CLOSE_FAILED;
    }
    iSockFd_g = -1;
    startedEncaps.store(0);
    rem_all_devices();
    UT_LOG(UT_MOD_GTL, UT_SEV_INFO, "TETH_Shutdown : DSPE  Shutdown Successful .....\n");
    gtl_read_cb = nullptr;
    return rc;
}
