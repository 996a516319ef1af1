// System V message queues: a fixed key names a private queue of this
// process (mode 0600), created at the first msgget and removed at exit or
// by msgctl(IPC_RMID), so parallel tests and board restarts never share
// a stale queue.  A forked child keeps its parent's queues (as on the
// board) but removes at its exit only those it created itself.  A process
// killed outright leaves its queues behind.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "pal/pal.h"

extern "C" {
int __real_msgget(key_t, int);
int __real_msgctl(int, int, struct msqid_ds *);
}

namespace {
struct Queue {
    key_t key;
    int id;
    pid_t owner;
};
std::mutex g_lock;  // guards g_queues
std::vector<Queue> g_queues;
bool g_atexit = false;  // guarded by g_lock

void remove_own() {
    std::lock_guard<std::mutex> lk(g_lock);
    pid_t me = getpid();
    for (const Queue &q : g_queues)
        if (q.owner == me) __real_msgctl(q.id, IPC_RMID, nullptr);
    g_queues.clear();
}

constexpr int kPrivateMode = 0600;
}  // namespace

extern "C" void pal_queues_remove_all(void) { remove_own(); }

extern "C" int __wrap_msgget(key_t key, int flags) {
    int create = IPC_CREAT | kPrivateMode;
    if (key == IPC_PRIVATE) return __real_msgget(IPC_PRIVATE, create);
    std::lock_guard<std::mutex> lk(g_lock);
    for (auto it = g_queues.begin(); it != g_queues.end(); ++it) {
        if (it->key != key) continue;
        struct msqid_ds ds;
        if (__real_msgctl(it->id, IPC_STAT, &ds) != 0) {  // removed behind our back
            g_queues.erase(it);
            break;
        }
        if ((flags & IPC_CREAT) && (flags & IPC_EXCL)) {
            errno = EEXIST;
            return -1;
        }
        return it->id;
    }
    if (!(flags & IPC_CREAT)) {
        errno = ENOENT;
        return -1;
    }
    int id = __real_msgget(IPC_PRIVATE, create);
    if (id < 0) return -1;
    if (!g_atexit) {
        g_atexit = true;
        atexit(remove_own);
    }
    g_queues.push_back({key, id, getpid()});
    return id;
}

extern "C" int __wrap_msgctl(int id, int cmd, struct msqid_ds *buf) {
    if (cmd == IPC_SET && buf) {
        // the queue stays private whatever mode is asked for
        struct msqid_ds d;
        memcpy(&d, buf, sizeof d);
        d.msg_perm.mode &= kPrivateMode;
        return __real_msgctl(id, cmd, &d);
    }
    int rc = __real_msgctl(id, cmd, buf);
    if (rc == 0 && cmd == IPC_RMID) {
        std::lock_guard<std::mutex> lk(g_lock);
        std::erase_if(g_queues, [id](const Queue &q) { return q.id == id; });
    }
    return rc;
}
