// Internal message queues of the controller link.
//
// Two layers.  The queue layer (mq_*, internal to this file: the names are
// glibc's POSIX queue calls, but these sit on System V queues) gives each
// of six names one System V queue with a recursive mutex held around every
// msgsnd/msgrcv; priority p travels as message type 32 - p, so msgrcv with
// type -32 takes the highest priority first and FIFO within a priority.
// Nothing waits: IPC_NOWAIT everywhere.  Its errors are numbered lines on
// standard output, since they can happen before the print lines exist.
//
// Above it, ptMsgQ keeps the 28 (object, mode) handles, the receive flags
// (a send to an object nobody in the process receives from is refused) and
// the PtMsgQMsg codecs.  g_tMsgQSema serialises open/close/terminate only;
// sends and receives read entries that stop changing after start-up.
#include "ctrllink/pt_msgq.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <atomic>

#include "ctrllink/pt_pkt.h"

namespace {

// ---------------------------------------------------------------------
// Queue layer
// ---------------------------------------------------------------------

constexpr int kMqNames = 6;
constexpr int kMqKeyBase = 100;
constexpr size_t kMqMaxMsg = 4056;          // staging buffer, largest message
constexpr size_t kMqMaxQBytes = 1048576;
constexpr size_t kMqFallbackQBytes = 16384;

// POSIX attribute layout: flags, max message count, message size, current count.
struct MqAttr {
    int32_t mq_flags;
    int32_t mq_maxmsg;
    int32_t mq_msgsize;
    int32_t mq_curmsgs;
};

const char g_MsgName[kMqNames][20] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/prottx", "/msg/prottmr", "/msg/protrx",
};

// A name's mutex is created at its first successful open and kept; the id
// is rewritten by later opens.  Senders in other threads look entries up,
// hence the atomics.
struct MqMutexEntry {
    std::atomic<pthread_mutex_t *> pMutex{nullptr};
    std::atomic<int> iMsgId{-1};
};
MqMutexEntry g_Mutex[kMqNames];
pthread_mutex_t g_MutexCreateLock = PTHREAD_MUTEX_INITIALIZER;  // guards creation in g_Mutex

struct MqStaging {
    long mtype;
    char mtext[kMqMaxMsg];
};

void mq_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void mq_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

int get_msg_index(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < kMqNames; ++i)
        if (strncmp(name, g_MsgName[i], sizeof g_MsgName[i]) == 0) return i;
    return -1;
}

int get_msg_key(const char *name) {
    int i = get_msg_index(name);
    return i < 0 ? -1 : kMqKeyBase + i;
}

[[maybe_unused]] void InitMqMutex() {
    pthread_mutex_lock(&g_MutexCreateLock);
    for (auto &e : g_Mutex) {
        pthread_mutex_t *m = e.pMutex.exchange(nullptr);
        if (m) {
            pthread_mutex_destroy(m);
            free(m);
        }
        e.iMsgId = -1;
    }
    pthread_mutex_unlock(&g_MutexCreateLock);
}

int create_mq_mutex(int index, int id) {
    if (index < 0 || index >= kMqNames) return -1;
    int rc = 0;
    pthread_mutex_lock(&g_MutexCreateLock);
    MqMutexEntry &e = g_Mutex[index];
    if (!e.pMutex.load()) {
        auto *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
        pthread_mutexattr_t a;
        if (!m || pthread_mutexattr_init(&a) != 0) {
            free(m);
            rc = -1;
        } else {
            pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
            if (pthread_mutex_init(m, &a) != 0) {
                free(m);
                rc = -1;
            } else {
                e.pMutex.store(m);
            }
            pthread_mutexattr_destroy(&a);
        }
    }
    if (rc == 0) e.iMsgId.store(id);
    pthread_mutex_unlock(&g_MutexCreateLock);
    return rc;
}

[[maybe_unused]] int delete_mq_mutex(int index) {
    if (index < 0 || index >= kMqNames) return -1;
    pthread_mutex_lock(&g_MutexCreateLock);
    pthread_mutex_t *m = g_Mutex[index].pMutex.exchange(nullptr);
    g_Mutex[index].iMsgId = -1;
    pthread_mutex_unlock(&g_MutexCreateLock);
    if (!m) return -1;
    pthread_mutex_destroy(m);
    free(m);
    return 0;
}

pthread_mutex_t *get_mptr_of_mutex(int id) {
    for (auto &e : g_Mutex) {
        pthread_mutex_t *m = e.pMutex.load();
        if (m && e.iMsgId.load() == id) return m;
    }
    return nullptr;
}

[[maybe_unused]] int get_index_of_mutex(int id) {
    for (int i = 0; i < kMqNames; ++i)
        if (g_Mutex[i].pMutex.load() && g_Mutex[i].iMsgId.load() == id) return i;
    return -1;
}

[[maybe_unused]] int get_msg_id(const char *name) {
    int i = get_msg_index(name);
    if (i < 0 || !g_Mutex[i].pMutex.load()) return -1;
    return g_Mutex[i].iMsgId.load();
}

// The System V queues are never removed by the program: the boundary owns
// their life.  close/unlink/destroy therefore do nothing.
int mq_close(int id) {
    (void)id;
    return -1;
}
[[maybe_unused]] int mq_unlink(const char *name) {
    (void)name;
    return -1;
}
[[maybe_unused]] int mq_destroy(const char *name) {
    (void)name;
    return -1;
}

// Creating opens pass attributes and set the queue's byte limit.  An open
// without attributes keeps the limit the queue has: reopening a live queue
// in its receive mode must not shrink it below the size it was created for.
int mq_open(const char *name, int flags, int mode, const MqAttr *attr) {
    (void)flags;
    (void)mode;
    int key = get_msg_key(name);
    int index = get_msg_index(name);
    if (key < 0) {
        mq_error("Error1 : mq_open(invalid key or name)\n");
        return -1;
    }
    size_t qbytes = kMqFallbackQBytes;
    if (attr) {
        size_t size = attr->mq_msgsize > 0 ? static_cast<size_t>(attr->mq_msgsize) : 0;
        size_t count = attr->mq_maxmsg > 0 ? static_cast<size_t>(attr->mq_maxmsg) : 0;
        if (size <= kMqMaxMsg && count * size <= kMqMaxQBytes) qbytes = count * size;
    }
    int id = msgget(static_cast<key_t>(key), IPC_CREAT | 0600);
    if (id < 0) {
        mq_error("Error2 : mq_open(%s)\n", name);
        return -1;
    }
    if (attr) {
        // Above the system's msgmnb only a privileged process may raise the
        // limit; without the privilege the queue keeps what it has.
        struct msqid_ds ds = {};
        bool set = false;
        if (msgctl(id, IPC_STAT, &ds) == 0) {
            if (ds.msg_qbytes == qbytes) {
                set = true;
            } else {
                msglen_t before = ds.msg_qbytes;
                ds.msg_qbytes = static_cast<msglen_t>(qbytes);
                set = msgctl(id, IPC_SET, &ds) == 0;
                ds.msg_qbytes = before;
            }
        }
        if (!set)
            mq_error("Note : mq_open(%s) keeps byte limit %lu (%lu refused)\n", name,
                     static_cast<unsigned long>(ds.msg_qbytes), static_cast<unsigned long>(qbytes));
    }
    if (create_mq_mutex(index, id) != 0) {
        mq_error("Error3 : mq_open(mutex)\n");
        mq_close(id);
        return -1;
    }
    return id;
}

[[maybe_unused]] int mq_getattr(int id, MqAttr *attr) {
    struct msqid_ds ds;
    int rc = msgctl(id, IPC_STAT, &ds);
    if (rc == 0 && attr) attr->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
    return rc;
}

[[maybe_unused]] int mq_setattr(int id, const MqAttr *attr, MqAttr *old) {
    struct msqid_ds ds;
    int rc = msgctl(id, IPC_STAT, &ds);
    if (rc != 0) return rc;
    if (old) old->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
    if (attr && attr->mq_msgsize > 0 && attr->mq_maxmsg > 0) {
        ds.msg_qbytes = static_cast<msglen_t>(attr->mq_msgsize) * static_cast<msglen_t>(attr->mq_maxmsg);
        rc = msgctl(id, IPC_SET, &ds);
    }
    return rc;
}

[[maybe_unused]] int call_mq_open(const char *name, int nonBlocking, int messageSize, int messageCount) {
    MqAttr a = {0, messageCount, messageSize, 0};
    return mq_open(name, O_CREAT | O_RDWR | (nonBlocking ? O_NONBLOCK : 0), 0, &a);
}

int mq_send(int id, const void *data, size_t length, unsigned int priority) {
    struct msqid_ds ds;
    if (msgctl(id, IPC_STAT, &ds) != 0) {
        mq_error("Error0 : mq_send(%d)\n", id);
        return -1;
    }
    pthread_mutex_t *m = get_mptr_of_mutex(id);
    if (priority > PT_MSGQ_PRIO_MAX || !data || !m || length == 0 || length > kMqMaxMsg) {
        mq_error("Error1 : mq_send(%d)\n", id);
        return -1;
    }
    MqStaging st;
    pthread_mutex_lock(m);
    st.mtype = 32 - static_cast<long>(priority);
    memcpy(st.mtext, data, length);
    int rc = msgsnd(id, &st, length, IPC_NOWAIT);
    pthread_mutex_unlock(m);
    return rc;
}

// The copy is bounded by the caller's length: a message that does not fit
// stays in the queue and the call fails with EMSGSIZE.
int mq_receive(int id, void *buffer, size_t length, unsigned int *priority) {
    struct msqid_ds ds;
    if (msgctl(id, IPC_STAT, &ds) != 0) {
        mq_error("Error0 : mq_receive(%d)\n", id);
        return -1;
    }
    pthread_mutex_t *m = get_mptr_of_mutex(id);
    if (!buffer || !m) {
        mq_error("Error1 : mq_receive(%d)\n", id);
        return -1;
    }
    MqStaging st;
    pthread_mutex_lock(m);
    ssize_t n = msgrcv(id, &st, std::min(length, kMqMaxMsg), -32, IPC_NOWAIT);
    if (n >= 0) memcpy(buffer, st.mtext, static_cast<size_t>(n));
    pthread_mutex_unlock(m);
    if (n < 0) {
        if (errno == E2BIG) errno = EMSGSIZE;
        return -1;
    }
    if (priority) *priority = static_cast<unsigned int>(32 - st.mtype);
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------
// Queue objects
// ---------------------------------------------------------------------

const char *const kObjName[PT_MSGQ_OBJ_NUM] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/appsub3",
    "/msg/prottx",  "/msg/protrx",  "/msg/prottmr",
};
const int32_t kObjMsgCount[PT_MSGQ_OBJ_NUM] = {80, 40, 40, 40, 60, 20, 20};

sem_t g_tMsgQSema;
std::atomic<uint8_t> g_blMsgQInited{0};
std::atomic<uint8_t> g_ablRcvMsgQOpened[PT_MSGQ_OBJ_NUM];

int32_t desc_of(int obj, int mode) {
    return std::atomic_ref<int32_t>(g_astrMsgQMngInfo[obj][mode].siDesc).load();
}
void set_desc(int obj, int mode, int32_t d) {
    std::atomic_ref<int32_t>(g_astrMsgQMngInfo[obj][mode].siDesc).store(d);
}

int refuse() {
    errno = EINVAL;
    return -1;
}

// Splits a handle; false when it names no (object, mode) pair.
bool split_handle(int handle, int *obj, int *mode) {
    if (handle < 0) return false;
    int o = handle >> 16, m = handle & 0xFFFF;
    if (o >= PT_MSGQ_OBJ_NUM || m >= PT_MSGQ_MODE_NUM) return false;
    *obj = o;
    *mode = m;
    return true;
}

inline uint16_t rd_be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint16_t rd_u16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t rd_u32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void wr_u16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
inline void wr_u32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

uint16_t param_len(const void *msg) { return rd_be16(static_cast<const uint8_t *>(msg) + 2); }

// Offsets within a message.
constexpr unsigned kOffSub = 4, kOffW1 = 8, kOffW2 = 12;
constexpr unsigned kOffT3Len1 = 10, kOffT3Data1 = 12;
constexpr unsigned kOffT4Len = 14, kOffT4Data = 16;

// The layout views shared by the readers and getters; each checks that the
// lengths it names lie inside the parameter part the header declares.
struct T3View {
    uint32_t sub;
    const uint8_t *d1, *d2;
    uint16_t l1, l2;
};
bool view_type3(const void *msg, T3View *v) {
    const auto *p = static_cast<const uint8_t *>(msg);
    unsigned plen = param_len(msg);
    if (plen < 12 || plen > PT_MSGQ_PARAM_MAX_LEN) return false;
    unsigned l1 = rd_u16(p + kOffT3Len1);
    if (12u + l1 > plen) return false;
    unsigned l2 = rd_u16(p + 14 + l1);
    if (12u + l1 + l2 > plen) return false;
    v->sub = rd_u32(p + kOffSub);
    v->l1 = static_cast<uint16_t>(l1);
    v->l2 = static_cast<uint16_t>(l2);
    v->d1 = p + kOffT3Data1;
    v->d2 = p + 16 + l1;
    return true;
}
struct T4View {
    uint32_t sub, w1;
    const uint8_t *d;
    uint16_t l;
};
bool view_type4(const void *msg, T4View *v) {
    const auto *p = static_cast<const uint8_t *>(msg);
    unsigned plen = param_len(msg);
    if (plen < 12 || plen > PT_MSGQ_PARAM_MAX_LEN) return false;
    unsigned l = rd_u16(p + kOffT4Len);
    if (12u + l > plen) return false;
    v->sub = rd_u32(p + kOffSub);
    v->w1 = rd_u32(p + kOffW1);
    v->l = static_cast<uint16_t>(l);
    v->d = p + kOffT4Data;
    return true;
}
bool plen_ok(const void *msg, unsigned min) {
    unsigned plen = param_len(msg);
    return plen >= min && plen <= PT_MSGQ_PARAM_MAX_LEN;
}

template <typename T>
void put(T *out, T v) {
    if (out) *out = v;
}
void copy_out(void *out, const uint8_t *src, uint16_t n) {
    if (out && n) memcpy(out, src, n);
}

// Builds and sends one message of a typed sender.  The parameter length is
// computed wide, so no pair of lengths can wrap past the 1020-byte check.
template <typename Fill>
int send_built(int handle, unsigned sender, unsigned message, uint64_t plen, Fill fill) {
    if (plen > PT_MSGQ_PARAM_MAX_LEN) return refuse();
    alignas(4) uint8_t buf[PT_MSGQ_MSG_MAX_LEN];
    if (ptMsgQWriteHeaderAll(buf, sender, message, static_cast<unsigned>(plen)) != 0) return refuse();
    if (fill(buf) == 0) return refuse();
    return ptMsgQSend(handle, buf);
}

}  // namespace

PtMsgQMngInfo g_astrMsgQMngInfo[PT_MSGQ_OBJ_NUM][PT_MSGQ_MODE_NUM];

extern "C" void ptMsgQInitialize(void) {
    if (g_blMsgQInited.load()) return;
    for (int o = 0; o < PT_MSGQ_OBJ_NUM; ++o) {
        for (int m = 0; m < PT_MSGQ_MODE_NUM; ++m) {
            g_astrMsgQMngInfo[o][m].siHandle = (o << 16) | m;
            set_desc(o, m, -1);
        }
        g_ablRcvMsgQOpened[o] = 0;
    }
    sem_init(&g_tMsgQSema, 0, 1);
    g_blMsgQInited = 1;
}

extern "C" void ptMsgQTerminate(void) {
    if (!g_blMsgQInited.load()) return;
    g_blMsgQInited = 0;
    sem_wait(&g_tMsgQSema);  // an open under way finishes first
    for (int o = 0; o < PT_MSGQ_OBJ_NUM; ++o) {
        for (int m = 0; m < PT_MSGQ_MODE_NUM; ++m) {
            if (desc_of(o, m) != -1) {
                ptMsgQClose(g_astrMsgQMngInfo[o][m].siHandle);
                set_desc(o, m, -1);
            }
        }
        g_ablRcvMsgQOpened[o] = 0;
    }
    sem_post(&g_tMsgQSema);
    sem_destroy(&g_tMsgQSema);
}

extern "C" int ptMsgQOpen(int object, int mode, int flag) {
    if (object < 0 || object >= PT_MSGQ_OBJ_NUM || mode < 0 || mode >= PT_MSGQ_MODE_NUM ||
        !g_blMsgQInited.load())
        return refuse();
    sem_wait(&g_tMsgQSema);
    int handle = g_astrMsgQMngInfo[object][mode].siHandle;
    int rc;
    if (desc_of(object, mode) != -1) {
        rc = (mode == PT_MSGQ_MODE_SND || mode == PT_MSGQ_MODE_SND_NB) ? handle : refuse();
    } else {
        bool creating = true;
        for (int m = 0; m < PT_MSGQ_MODE_NUM; ++m)
            if (desc_of(object, m) != -1) creating = false;
        int flags;
        switch (mode) {
        case PT_MSGQ_MODE_RCV: flags = flag ? O_RDWR : O_RDONLY; break;
        case PT_MSGQ_MODE_RCV_NB: flags = (flag ? O_RDWR : O_RDONLY) | O_NONBLOCK; break;
        case PT_MSGQ_MODE_SND: flags = O_WRONLY; break;
        default: flags = O_WRONLY | O_NONBLOCK; break;
        }
        MqAttr attr = {0, kObjMsgCount[object], static_cast<int32_t>(PT_MSGQ_MSG_MAX_LEN), 0};
        if (creating) flags |= O_CREAT;
        int desc = mq_open(kObjName[object], flags, 0, creating ? &attr : nullptr);
        if (desc < 0) {
            rc = refuse();
        } else {
            set_desc(object, mode, desc);
            if (mode == PT_MSGQ_MODE_RCV || mode == PT_MSGQ_MODE_RCV_NB) g_ablRcvMsgQOpened[object] = 1;
            rc = handle;
        }
    }
    sem_post(&g_tMsgQSema);
    return rc;
}

extern "C" int ptMsgQClose(int handle) {
    int o, m;
    if (!split_handle(handle, &o, &m) || !g_blMsgQInited.load()) return refuse();
    sem_wait(&g_tMsgQSema);
    int rc = -1;
    if (desc_of(o, m) != -1) rc = mq_close(desc_of(o, m));  // the layer keeps it open
    sem_post(&g_tMsgQSema);
    if (rc != 0) return refuse();
    return rc;
}

extern "C" int ptMsgQSendPrio(int handle, const void *message, unsigned int priority) {
    int o, m;
    if (!split_handle(handle, &o, &m) || !message || priority > PT_MSGQ_PRIO_MAX ||
        !g_blMsgQInited.load() || !g_ablRcvMsgQOpened[o].load())
        return refuse();
    unsigned plen = param_len(message);
    if (plen > PT_MSGQ_PARAM_MAX_LEN) return refuse();
    return mq_send(desc_of(o, m), message, PT_MSGQ_HDR_LEN + plen, priority);
}

extern "C" int ptMsgQSend(int handle, const void *message) {
    return ptMsgQSendPrio(handle, message, PT_MSGQ_PRIO_DEFAULT);
}

// A message whose header length disagrees with the bytes received is
// dropped here, so that the codecs may trust usParamLen.
extern "C" int ptMsgQReceivePrio(int handle, void *buffer, int size, unsigned int *priority) {
    int o, m;
    if (!split_handle(handle, &o, &m) || !buffer || size < static_cast<int>(PT_MSGQ_HDR_LEN) ||
        !g_blMsgQInited.load())
        return refuse();
    unsigned int prio = 0;
    int n = mq_receive(desc_of(o, m), buffer, static_cast<size_t>(size), &prio);
    if (n < 0) return -1;
    if (n < static_cast<int>(PT_MSGQ_HDR_LEN) ||
        PT_MSGQ_HDR_LEN + param_len(buffer) != static_cast<unsigned>(n)) {
        errno = EBADMSG;
        return -1;
    }
    if (priority) *priority = prio;
    return n;
}

extern "C" int ptMsgQReceive(int handle, void *buffer, int size) {
    return ptMsgQReceivePrio(handle, buffer, size, nullptr);
}

extern "C" int ptMsgQCheckRcvMsgQOpened(int object) {
    if (object < 0 || object >= PT_MSGQ_OBJ_NUM) return 0;
    return g_ablRcvMsgQOpened[object].load();
}

extern "C" int ptMsgQGetFreeBytes(int handle) {
    int o, m;
    if (!split_handle(handle, &o, &m) || !g_blMsgQInited.load() || desc_of(o, m) == -1) return refuse();
    struct msqid_ds ds;
    if (msgctl(desc_of(o, m), IPC_STAT, &ds) != 0) return -1;
    if (ds.msg_cbytes >= ds.msg_qbytes) return 0;
    return static_cast<int>(ds.msg_qbytes - ds.msg_cbytes);
}

// ---- header codec ----

extern "C" int ptMsgQWriteHeaderSenderID(void *msg, unsigned int id) {
    if (!msg || id > PT_MSGQ_SENDER_MAX) return -1;
    static_cast<uint8_t *>(msg)[0] = static_cast<uint8_t>(id);
    return 0;
}

extern "C" int ptMsgQWriteHeaderMessage(void *msg, unsigned int code) {
    if (!msg) return -1;
    static_cast<uint8_t *>(msg)[1] = static_cast<uint8_t>(code);
    return 0;
}

extern "C" int ptMsgQWriteHeaderParamLen(void *msg, unsigned int length) {
    if (!msg || length > PT_MSGQ_PARAM_MAX_LEN) return -1;
    auto *p = static_cast<uint8_t *>(msg);
    p[2] = static_cast<uint8_t>(length >> 8);
    p[3] = static_cast<uint8_t>(length);
    return 0;
}

extern "C" int ptMsgQWriteHeaderAll(void *msg, unsigned int id, unsigned int code, unsigned int length) {
    if (!msg || id > PT_MSGQ_SENDER_MAX || length > PT_MSGQ_PARAM_MAX_LEN) return -1;
    ptMsgQWriteHeaderSenderID(msg, id);
    ptMsgQWriteHeaderMessage(msg, code);
    ptMsgQWriteHeaderParamLen(msg, length);
    return 0;
}

extern "C" int ptMsgQGetHeaderLength(void) { return PT_MSGQ_HDR_LEN; }

extern "C" int ptMsgQReadHeaderSenderID(const void *msg, uint8_t *id) {
    if (!msg || !id) return -1;
    *id = static_cast<const uint8_t *>(msg)[0];
    return 0;
}

extern "C" int ptMsgQReadHeaderMessage(const void *msg, uint8_t *code) {
    if (!msg || !code) return -1;
    *code = static_cast<const uint8_t *>(msg)[1];
    return 0;
}

extern "C" int ptMsgQReadHeaderParamLen(const void *msg, uint16_t *length) {
    if (!msg || !length) return -1;
    *length = param_len(msg);
    return 0;
}

extern "C" int ptMsgQReadHeaderAll(const void *msg, uint8_t *id, uint8_t *code, uint16_t *length) {
    if (!msg) return 0;
    const auto *p = static_cast<const uint8_t *>(msg);
    put(id, p[0]);
    put(code, p[1]);
    put(length, param_len(msg));
    return PT_MSGQ_HDR_LEN;
}

// ---- parameter writers ----

extern "C" int ptMsgQWriteParamPart(void *msg, unsigned int offset, const void *data, unsigned int length) {
    if (!msg || !data || offset < PT_MSGQ_HDR_LEN) return 0;
    if (static_cast<uint64_t>(offset) + length > PT_MSGQ_MSG_MAX_LEN) return 0;
    memcpy(static_cast<uint8_t *>(msg) + offset, data, length);
    return static_cast<int>(offset + length);
}

// Data of length 0 needs no pointer.
static int write_data(void *msg, unsigned offset, const void *data, unsigned length) {
    if (length == 0) {
        if (!msg || offset > PT_MSGQ_MSG_MAX_LEN) return 0;
        return static_cast<int>(offset);
    }
    return ptMsgQWriteParamPart(msg, offset, data, length);
}

extern "C" int ptMsgQWriteParamType0(void *msg, const void *data, unsigned int length) {
    return write_data(msg, PT_MSGQ_HDR_LEN, data, length);
}

extern "C" int ptMsgQWriteParamType1(void *msg, uint32_t subMsg, const void *data, unsigned int length) {
    if (!msg) return 0;
    if (static_cast<uint64_t>(kOffW1) + length > PT_MSGQ_MSG_MAX_LEN) return 0;
    wr_u32(static_cast<uint8_t *>(msg) + kOffSub, subMsg);
    return write_data(msg, kOffW1, data, length);
}

extern "C" int ptMsgQWriteParamType2(void *msg, uint32_t subMsg, uint32_t word1, uint32_t word2) {
    if (!msg) return 0;
    auto *p = static_cast<uint8_t *>(msg);
    wr_u32(p + kOffSub, subMsg);
    wr_u32(p + kOffW1, word1);
    wr_u32(p + kOffW2, word2);
    return 16;
}

extern "C" int ptMsgQWriteParamType3(void *msg, uint32_t subMsg, const void *data1, unsigned int length1,
                                     const void *data2, unsigned int length2) {
    if (!msg) return 0;
    if (16ull + length1 + length2 > PT_MSGQ_MSG_MAX_LEN) return 0;
    if ((length1 && !data1) || (length2 && !data2)) return 0;
    auto *p = static_cast<uint8_t *>(msg);
    wr_u32(p + kOffSub, subMsg);
    wr_u16(p + 8, 0);
    wr_u16(p + kOffT3Len1, static_cast<uint16_t>(length1));
    write_data(msg, kOffT3Data1, data1, length1);
    wr_u16(p + 12 + length1, 0);
    wr_u16(p + 14 + length1, static_cast<uint16_t>(length2));
    return write_data(msg, 16 + length1, data2, length2);
}

extern "C" int ptMsgQWriteParamType4(void *msg, uint32_t subMsg, uint32_t word1, const void *data,
                                     unsigned int length) {
    if (!msg) return 0;
    if (static_cast<uint64_t>(kOffT4Data) + length > PT_MSGQ_MSG_MAX_LEN) return 0;
    if (length && !data) return 0;
    auto *p = static_cast<uint8_t *>(msg);
    wr_u32(p + kOffSub, subMsg);
    wr_u32(p + kOffW1, word1);
    wr_u16(p + 12, 0);
    wr_u16(p + kOffT4Len, static_cast<uint16_t>(length));
    return write_data(msg, kOffT4Data, data, length);
}

// ---- parameter readers and getters ----

// A parameter part shorter than the sub-message holds none.
extern "C" int ptMsgQReadParamSubMsg(const void *msg, uint32_t *subMsg) {
    if (!msg || !subMsg || !plen_ok(msg, 4)) return -1;
    *subMsg = rd_u32(static_cast<const uint8_t *>(msg) + kOffSub);
    return 0;
}

extern "C" int ptMsgQGetParamType0(const void *msg, const uint8_t **data, uint16_t *length) {
    if (!msg || !plen_ok(msg, 0)) return -1;
    uint16_t n = param_len(msg);
    put(data, n ? static_cast<const uint8_t *>(msg) + PT_MSGQ_HDR_LEN : nullptr);
    put(length, n);
    return 0;
}

extern "C" int ptMsgQReadParamType0(const void *msg, void *data, uint16_t *length) {
    const uint8_t *d;
    uint16_t n;
    if (ptMsgQGetParamType0(msg, &d, &n) != 0) return -1;
    copy_out(data, d, n);
    put(length, n);
    return 0;
}

extern "C" int ptMsgQGetParamType1(const void *msg, uint32_t *subMsg, const uint8_t **data, uint16_t *length) {
    if (!msg || !plen_ok(msg, 4)) return -1;
    const auto *p = static_cast<const uint8_t *>(msg);
    uint16_t n = static_cast<uint16_t>(param_len(msg) - 4);
    put(subMsg, rd_u32(p + kOffSub));
    put(data, n ? p + kOffW1 : nullptr);
    put(length, n);
    return 0;
}

extern "C" int ptMsgQReadParamType1(const void *msg, uint32_t *subMsg, void *data, uint16_t *length) {
    const uint8_t *d;
    uint16_t n;
    if (ptMsgQGetParamType1(msg, subMsg, &d, &n) != 0) return -1;
    copy_out(data, d, n);
    put(length, n);
    return 0;
}

extern "C" int ptMsgQGetParamType2(const void *msg, uint32_t *subMsg, uint32_t *word1, uint32_t *word2) {
    if (!msg || !plen_ok(msg, 12)) return -1;
    const auto *p = static_cast<const uint8_t *>(msg);
    put(subMsg, rd_u32(p + kOffSub));
    put(word1, rd_u32(p + kOffW1));
    put(word2, rd_u32(p + kOffW2));
    return 0;
}

extern "C" int ptMsgQReadParamType2(const void *msg, uint32_t *subMsg, uint32_t *word1, uint32_t *word2) {
    return ptMsgQGetParamType2(msg, subMsg, word1, word2);
}

extern "C" int ptMsgQGetParamType3(const void *msg, uint32_t *subMsg, const uint8_t **data1, uint16_t *length1,
                                   const uint8_t **data2, uint16_t *length2) {
    T3View v;
    if (!msg || !view_type3(msg, &v)) return -1;
    put(subMsg, v.sub);
    put(data1, v.l1 ? v.d1 : nullptr);
    put(length1, v.l1);
    put(data2, v.l2 ? v.d2 : nullptr);
    put(length2, v.l2);
    return 0;
}

extern "C" int ptMsgQReadParamType3(const void *msg, uint32_t *subMsg, void *data1, uint16_t *length1,
                                    void *data2, uint16_t *length2) {
    T3View v;
    if (!msg || !view_type3(msg, &v)) return -1;
    put(subMsg, v.sub);
    copy_out(data1, v.d1, v.l1);
    put(length1, v.l1);
    copy_out(data2, v.d2, v.l2);
    put(length2, v.l2);
    return 0;
}

extern "C" int ptMsgQGetParamType4(const void *msg, uint32_t *subMsg, uint32_t *word1, const uint8_t **data,
                                   uint16_t *length) {
    T4View v;
    if (!msg || !view_type4(msg, &v)) return -1;
    put(subMsg, v.sub);
    put(word1, v.w1);
    put(data, v.l ? v.d : nullptr);
    put(length, v.l);
    return 0;
}

extern "C" int ptMsgQReadParamType4(const void *msg, uint32_t *subMsg, uint32_t *word1, void *data,
                                    uint16_t *length) {
    T4View v;
    if (!msg || !view_type4(msg, &v)) return -1;
    put(subMsg, v.sub);
    put(word1, v.w1);
    copy_out(data, v.d, v.l);
    put(length, v.l);
    return 0;
}

extern "C" int ptMsgQViewMsg(const void *msg, PtMsgQView *view) {
    if (!msg || !view) return -1;
    const auto *p = static_cast<const uint8_t *>(msg);
    *view = PtMsgQView{};
    view->ucSenderID = p[0];
    view->ucMessage = p[1];
    view->usParamLen = param_len(msg);
    if (plen_ok(msg, 4)) {
        view->ucHasSubMsg = 1;
        view->uiSubMsg = rd_u32(p + kOffSub);
    }
    T3View t;
    if (view_type3(msg, &t)) {
        view->ucIsType3 = 1;
        view->pucData1 = t.l1 ? t.d1 : nullptr;
        view->pucData2 = t.l2 ? t.d2 : nullptr;
        view->usLen1 = t.l1;
        view->usLen2 = t.l2;
    }
    return 0;
}

// ---- typed senders ----

extern "C" int ptMsgQSendType0Msg(int handle, unsigned int sender, unsigned int message, const void *data,
                                  unsigned int length) {
    return send_built(handle, sender, message, length,
                      [&](uint8_t *b) { return ptMsgQWriteParamType0(b, data, length); });
}

extern "C" int ptMsgQSendType1Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                                  const void *data, unsigned int length) {
    return send_built(handle, sender, message, 4ull + length,
                      [&](uint8_t *b) { return ptMsgQWriteParamType1(b, subMsg, data, length); });
}

extern "C" int ptMsgQSendType2Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                                  uint32_t word1, uint32_t word2) {
    return send_built(handle, sender, message, 12,
                      [&](uint8_t *b) { return ptMsgQWriteParamType2(b, subMsg, word1, word2); });
}

extern "C" int ptMsgQSendType3Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                                  const void *data1, unsigned int length1, const void *data2,
                                  unsigned int length2) {
    return send_built(handle, sender, message, 12ull + length1 + length2, [&](uint8_t *b) {
        return ptMsgQWriteParamType3(b, subMsg, data1, length1, data2, length2);
    });
}

extern "C" int ptMsgQSendType4Msg(int handle, unsigned int sender, unsigned int message, uint32_t subMsg,
                                  uint32_t word, const void *data, unsigned int length) {
    return send_built(handle, sender, message, 12ull + length,
                      [&](uint8_t *b) { return ptMsgQWriteParamType4(b, subMsg, word, data, length); });
}

extern "C" int ptMsgQSendMPPPEvtMC(int handle, unsigned int sender, const void *payload, unsigned int length) {
    uint8_t elems[16];
    int n = ptPktTxMakeAddrInfoMC(elems);
    return ptMsgQSendType3Msg(handle, sender, PT_MSGQ_MSG_MPPP_EVT, PT_SUBMSG_SND_MC, elems,
                              static_cast<unsigned>(n), payload, length);
}
