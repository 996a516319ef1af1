// Print and input lines over System V message queues.
//
// Every print driver owns one queue of messages of its own type; writers
// queue text without ever waiting (a full queue cuts or drops the text),
// and the line monitor drains up to 7 messages per driver per pass onto the
// driver's channel line.  Input drivers work the other way round: the line
// monitor moves at most one character per pass from a line into the queue
// of the input driver routed to it, and console threads read them back.
//
// Locks: open, close, routing and flag changes of print drivers are
// serialised by smPrn, those of input drivers by smInp; a print driver's
// message buffer is guarded by its own recursive mutex.  Read-back calls
// take no lock, so the routing fields are atomics.
#include "services/print_lines.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "console/console_globals.h"
#include "services/comm_channel.h"

namespace {

constexpr int32_t kPrnClosed = -1;
constexpr int32_t kInpClosed = -2;
constexpr int kDrainPerPass = 7;
constexpr int kInpBufText = 1024;
constexpr mode_t kQueueMode = 0600;   // input 0 carries login passwords

// System V message: the kernel reads the type as a long.
struct OneChar {
    long mtype;
    char mtext[1];
};
struct TextMsg {
    long mtype;
    char mtext[LI_MSG_TEXT_MAX];
};

// Creates a private queue whose byte limit is `size`.  -1 when it cannot
// be made.  A refused limit (msgmnb without privilege) keeps the kernel's
// default: the cut rule works on what msg_qbytes really is.
int MakeQueue(int size) {
    int qid = msgget(seed_genMsgKey(), IPC_CREAT | kQueueMode);
    if (qid < 0) return -1;
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) == 0) {
        ds.msg_qbytes = static_cast<msglen_t>(size);
        (void)msgctl(qid, IPC_SET, &ds);
    }
    return qid;
}

// What print and input drivers share; `closed` is the line value that
// marks the driver closed (-1 print, -2 input).
struct Driver {
    explicit Driver(int32_t c) : closed(c) {}
    const int32_t closed;
    std::atomic<int32_t> line{closed};
    std::atomic<int32_t> backup{closed};
    std::atomic<uint8_t> put_enable{0};
    std::atomic<uint8_t> get_enable{0};
    std::atomic<uint8_t> blocking{0};
    std::atomic<int32_t> queue_size{0};
    std::atomic<int32_t> queue_id{-1};
    std::atomic<long> type{0};
    char *buffer = nullptr;   // type word + text

    bool Open() const { return line.load() != closed; }

    // Closed state, queue removed and buffer freed.
    void Reset() {
        line = closed;
        backup = closed;
        put_enable = 0;
        get_enable = 0;
        blocking = 0;
        queue_size = 0;
        if (queue_id.load() >= 0) msgctl(queue_id.load(), IPC_RMID, nullptr);
        queue_id = -1;
        free(buffer);
        buffer = nullptr;
    }

    // Queue of `size` bytes and a buffer of `text` bytes; on failure the
    // driver stays closed with nothing held, so a later open can retry.
    int Start(int new_line, int size, size_t text, int blocking_flag) {
        int qid = MakeQueue(size);
        if (qid < 0) return -1;
        char *buf = static_cast<char *>(malloc(sizeof(long) + text));
        if (!buf) {
            msgctl(qid, IPC_RMID, nullptr);
            return -1;
        }
        long t = seed_genMsgType();
        memcpy(buf, &t, sizeof t);
        buffer = buf;
        type = t;
        queue_id = qid;
        queue_size = size;
        backup = closed;
        put_enable = 1;
        get_enable = 1;
        blocking = static_cast<uint8_t>(blocking_flag);
        line = new_line;
        return 0;
    }

    // Re-routing keeps the previous line as backup; answers it, or `closed`.
    int32_t Route(int32_t new_line) {
        int32_t prev = line.load();
        if (prev == closed) return closed;
        backup = prev;
        line = new_line;
        return prev;
    }
};

struct PrnDrv : Driver {
    PrnDrv() : Driver(kPrnClosed) {}
    std::recursive_mutex mtx;   // guards buffer and the send
};

struct InpDrv : Driver {
    InpDrv() : Driver(kInpClosed) {}
    std::atomic<uint8_t> lock{0};   // exclusive input on its line
};

PrnDrv g_PrnDrv[LI_DRV_MAX];
InpDrv g_InpDrv[LI_DRV_MAX];
std::mutex smPrn;
std::mutex smInp;

std::mutex mtxSeed;  // guards g_seedMsgId and g_seedMsgType

bool ValidIdx(int idx) { return idx >= 0 && idx < LI_DRV_MAX; }

long QueueRoom(int qid) {
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) != 0) return -1;
    long room = static_cast<long>(ds.msg_qbytes) - static_cast<long>(ds.msg_cbytes);
    return room < 0 ? 0 : room;
}

void ChangeFlags(std::atomic<uint8_t> &flag, int v, int op) {
    uint8_t b = static_cast<uint8_t>(v);
    if (op == 0) flag.fetch_or(b);
    else if (op == 1) flag.fetch_and(b);
}

// op 0 ORs, op 1 ANDs; a closed driver is left alone.
void ChangeState(Driver &d, int get, int put, int blocking, int op) {
    if (!d.Open()) return;
    ChangeFlags(d.get_enable, get, op);
    ChangeFlags(d.put_enable, put, op);
    ChangeFlags(d.blocking, blocking, op);
}

// Another open input driver on `line` with put-enable 1 would share its
// keystrokes.
bool InputConflict(int idx, int line) {
    for (int j = 0; j < LI_DRV_MAX; ++j) {
        if (j == idx) continue;
        const InpDrv &d = g_InpDrv[j];
        if (d.line.load() != kInpClosed && d.line.load() == line && d.put_enable.load() == 1)
            return true;
    }
    return false;
}

bool LineLockedByOther(int idx, int line) {
    for (int j = 0; j < LI_DRV_MAX; ++j) {
        if (j == idx) continue;
        const InpDrv &d = g_InpDrv[j];
        if (d.line.load() != kInpClosed && d.line.load() == line && d.lock.load() == 1)
            return true;
    }
    return false;
}

int VPrintTo(int idx, const char *prefix, const char *fmt, va_list ap) {
    char buf[LI_FMT_BUF];
    size_t pre = prefix ? strlen(prefix) : 0;
    if (pre) memcpy(buf, prefix, pre);
    int n = vsnprintf(buf + pre, sizeof(buf) - pre, fmt, ap);
    if (n < 0) return 0;
    size_t total = std::min(pre + static_cast<size_t>(n), sizeof(buf) - 1);
    return LI_PutStringPrn(idx, buf, static_cast<int>(total));
}

}  // namespace

extern "C" {

int32_t g_seedMsgId = 1;
int32_t g_seedMsgType = 1;

int32_t seed_genMsgKey(void) {
    std::lock_guard<std::mutex> g(mtxSeed);
    int32_t key = 0x33550000 + (g_seedMsgId & 0xFFFF);
    ++g_seedMsgId;
    return key;
}

int32_t seed_genMsgType(void) {
    std::lock_guard<std::mutex> g(mtxSeed);
    return g_seedMsgType++;
}

// ---------------------------------------------------------------- print

void LI_PrnInitialize(void) {
    std::lock_guard<std::mutex> g(smPrn);
    for (PrnDrv &d : g_PrnDrv) {
        std::lock_guard<std::recursive_mutex> m(d.mtx);
        d.Reset();
    }
}

int LI_OpenPrint(int idx, int line, int size, int blocking) {
    if (!ValidIdx(idx) || size <= 0) return -1;
    std::lock_guard<std::mutex> g(smPrn);
    PrnDrv &d = g_PrnDrv[idx];
    std::lock_guard<std::recursive_mutex> m(d.mtx);
    if (d.Open()) return -1;
    return d.Start(line, size, static_cast<size_t>(size), blocking);
}

int LI_ClosePrint(int idx) {
    if (!ValidIdx(idx)) return -1;
    std::lock_guard<std::mutex> g(smPrn);
    PrnDrv &d = g_PrnDrv[idx];
    std::lock_guard<std::recursive_mutex> m(d.mtx);
    if (!d.Open()) return -1;
    d.Reset();
    return 0;
}

int LI_GetPrintLine(int idx) {
    if (!ValidIdx(idx)) return kPrnClosed;
    return g_PrnDrv[idx].line.load();
}

int LI_ChangePrintLine(int idx, int line) {
    if (!ValidIdx(idx)) return kPrnClosed;
    std::lock_guard<std::mutex> g(smPrn);
    return g_PrnDrv[idx].Route(line);
}

void LI_ChangeAllPrintLine(int line) {
    if (line > 9) return;
    std::lock_guard<std::mutex> g(smPrn);
    for (PrnDrv &d : g_PrnDrv) d.Route(line);
}

void LI_RecoverBackupPrintLine(void) {
    std::lock_guard<std::mutex> g(smPrn);
    for (PrnDrv &d : g_PrnDrv) {
        int32_t b = d.backup.load();
        if (b == kPrnClosed) continue;
        d.line = b;
        d.backup = kPrnClosed;
    }
}

void LI_ChangePrintState(int idx, int get, int put, int blocking, int op) {
    if (!ValidIdx(idx)) return;
    std::lock_guard<std::mutex> g(smPrn);
    ChangeState(g_PrnDrv[idx], get, put, blocking, op);
}

void LI_DisablePrintLine(int line, int except) {
    for (int i = 0; i < LI_DRV_MAX; ++i)
        if (i != except && g_PrnDrv[i].line.load() != kPrnClosed && g_PrnDrv[i].line.load() == line)
            LI_ChangePrintState(i, 0, 1, 1, 1);
}

void LI_EnablePrintLine(int line, int except) {
    for (int i = 0; i < LI_DRV_MAX; ++i)
        if (i != except && g_PrnDrv[i].line.load() != kPrnClosed && g_PrnDrv[i].line.load() == line)
            LI_ChangePrintState(i, 1, 0, 0, 0);
}

// Never waits.  A text longer than one message (or than the room left in
// the queue) is cut so that it ends in "~\n\r"; with 2 bytes of room or
// less it is dropped.
int LI_PutStringPrn(int idx, const char *text, int len) {
    if (!ValidIdx(idx) || !text || len <= 0) return 0;
    PrnDrv &d = g_PrnDrv[idx];
    if (d.line.load() == kPrnClosed) return 0;
    std::lock_guard<std::recursive_mutex> m(d.mtx);
    if (d.line.load() == kPrnClosed || !d.put_enable.load() || !d.buffer) return 0;
    long cap = std::min<long>(d.queue_size.load(), LI_MSG_TEXT_MAX);
    long n = len;
    bool cut = false;
    if (n > cap) {
        n = cap;
        cut = true;
    }
    long room = QueueRoom(d.queue_id.load());
    if (room < 0) return 0;
    if (room < n) {
        n = room;
        cut = true;
    }
    if (cut && n <= 2) return 0;
    char *msg = d.buffer + sizeof(long);
    memcpy(msg, text, static_cast<size_t>(n));
    if (cut) {
        msg[n - 3] = '~';
        msg[n - 2] = '\n';
        msg[n - 1] = '\r';
    }
    if (msgsnd(d.queue_id.load(), d.buffer, static_cast<size_t>(n), IPC_NOWAIT) != 0) return 0;
    return static_cast<int>(n);
}

int LI_PutCharPrn(int idx, int ch) {
    if (!ValidIdx(idx)) return -1;
    PrnDrv &d = g_PrnDrv[idx];
    if (d.line.load() == kPrnClosed) return -1;
    if (!d.put_enable.load()) return 0;
    OneChar m{d.type.load(), {static_cast<char>(ch)}};
    int flags = d.blocking.load() ? 0 : IPC_NOWAIT;
    int r;
    do {
        r = msgsnd(d.queue_id.load(), &m, 1, flags);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        printf("------- error\n\r");
        return 0;
    }
    return 1;
}

int LI_GetStringPrn(int idx, char *dst) {
    if (!ValidIdx(idx)) return -1;
    PrnDrv &d = g_PrnDrv[idx];
    if (d.line.load() == kPrnClosed) return -1;
    if (!d.get_enable.load()) return 0;
    // own buffer: the drain never waits for a writer
    TextMsg m;
    ssize_t n = msgrcv(d.queue_id.load(), &m, sizeof m.mtext, d.type.load(), IPC_NOWAIT | MSG_NOERROR);
    if (n <= 0) return 0;
    memcpy(dst, m.mtext, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int LI_PrintAll(int arg) {
    LI_PrintUdpTraceEvt(arg);
    int any = 0;
    char buf[LI_MSG_TEXT_MAX];
    for (int i = 0; i < LI_DRV_MAX; ++i) {
        PrnDrv &d = g_PrnDrv[i];
        if (d.line.load() == kPrnClosed || !d.get_enable.load()) continue;
        for (int k = 0; k < kDrainPerPass; ++k) {
            int n = LI_GetStringPrn(i, buf);
            if (n <= 0) break;
            (void)COMM_Put_String(d.line.load(), buf, n);
            LI_PrintUdpTraceData(buf, n);
            any = 1;
        }
    }
    return any;
}

void LI_PrintUdpTraceEvt(int) {}
void LI_PrintUdpTraceData(const char *, int) {}
int LI_PrintInitUdpTrace(void) { return 0; }
int LI_PrintSetupUdpTrace(void) { return 0; }
int LI_PrintGetUdpTrace(void) { return 0; }

// ---------------------------------------------------------------- input

void LI_InpInitialize(void) {
    std::lock_guard<std::mutex> g(smInp);
    for (InpDrv &d : g_InpDrv) {
        d.Reset();
        d.lock = 0;
    }
}

int LI_OpenInput(int idx, int line, int size, int blocking) {
    if (!ValidIdx(idx) || size <= 0) return -1;
    std::lock_guard<std::mutex> g(smInp);
    InpDrv &d = g_InpDrv[idx];
    if (InputConflict(idx, line) || d.Open()) return -1;
    d.lock = 0;
    return d.Start(line, size, kInpBufText, blocking);
}

int LI_CloseInput(int idx) {
    if (!ValidIdx(idx)) return kInpClosed;
    std::lock_guard<std::mutex> g(smInp);
    InpDrv &d = g_InpDrv[idx];
    if (!d.Open()) return kInpClosed;
    d.Reset();
    d.lock = 0;
    return 0;
}

int LI_GetIputLine(int idx) {
    if (!ValidIdx(idx)) return kInpClosed;
    return g_InpDrv[idx].line.load();
}

int LI_ChangeIputLine(int idx, int line) {
    if (!ValidIdx(idx)) return kInpClosed;
    std::lock_guard<std::mutex> g(smInp);
    if (InputConflict(idx, line)) return -1;
    return g_InpDrv[idx].Route(line);   // -2 for a closed driver
}

void LI_ChangeInputState(int idx, int get, int put, int blocking, int op) {
    if (!ValidIdx(idx)) return;
    std::lock_guard<std::mutex> g(smInp);
    ChangeState(g_InpDrv[idx], get, put, blocking, op);
}

int LI_LockInputLine(int idx) {
    if (!ValidIdx(idx)) return -1;
    std::lock_guard<std::mutex> g(smInp);
    InpDrv &d = g_InpDrv[idx];
    int32_t line = d.line.load();
    if (line == kInpClosed || LineLockedByOther(idx, line)) return -1;
    d.lock = 1;
    return 0;
}

int LI_UnlockInputLine(int idx) {
    if (!ValidIdx(idx)) return -1;
    std::lock_guard<std::mutex> g(smInp);
    InpDrv &d = g_InpDrv[idx];
    if (d.line.load() == kInpClosed) return -1;
    d.lock = 0;
    return 0;
}

int LI_GetInputMode(int idx) {
    if (!ValidIdx(idx) || g_InpDrv[idx].line.load() == kInpClosed) return -1;
    return g_InpDrv[idx].lock.load();
}

// Runs on the line monitor's thread, which also drains every print line,
// so it must never wait.  A driver with the blocking flag whose queue is
// full leaves the character on its line instead (the terminal's XOFF or
// the socket's window holds the sender back) rather than stalling every
// print line until a reader comes.  A line locked by another driver is
// left to that driver: taking its characters here would steal keystrokes.
int LI_PutCharInput(int idx) {
    if (!ValidIdx(idx)) return kInpClosed;
    InpDrv &d = g_InpDrv[idx];
    int32_t line = d.line.load();
    if (line == kInpClosed) return kInpClosed;
    if (LineLockedByOther(idx, line)) return 0;
    int qid = d.queue_id.load();
    bool keep = d.blocking.load() && d.put_enable.load();
    if (keep && QueueRoom(qid) < 1) return 0;
    char ch;
    if (COMM_Get_Char(line, &ch) != 1) return 0;
    if (!d.put_enable.load() || !d.buffer) return 0;
    memcpy(d.buffer + sizeof(long), &ch, 1);
    if (msgsnd(qid, d.buffer, 1, IPC_NOWAIT) != 0) return 0;
    return 1;
}

int LI_PutCharAll(int arg) {
    int r = arg;
    for (int i = 0; i < LI_DRV_MAX; ++i)
        if (g_InpDrv[i].line.load() != kInpClosed) r = LI_PutCharInput(i);
    return r;
}

int LI_GetCharInput(int idx, char *ch) {
    if (!ValidIdx(idx) || !ch) return -1;
    InpDrv &d = g_InpDrv[idx];
    if (d.line.load() == kInpClosed) return kInpClosed;
    if (!d.get_enable.load()) return -1;
    OneChar m;
    ssize_t n = msgrcv(d.queue_id.load(), &m, 1, d.type.load(), IPC_NOWAIT | MSG_NOERROR);
    if (n < 1) return -1;
    *ch = m.mtext[0];
    return 0;
}

void LI_ResetInput(int idx) {
    if (!ValidIdx(idx)) return;
    InpDrv &d = g_InpDrv[idx];
    if (d.line.load() == kInpClosed) return;
    OneChar m;
    while (msgrcv(d.queue_id.load(), &m, 1, d.type.load(), IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
}

int UL_OpenLineDefault(void) {
    int bad = 0;
    bad |= LI_OpenPrint(LI_PRN_MAIN, COMM_LINE_SDC0, 16384, 1);
    bad |= LI_OpenInput(LI_INP_MAIN, COMM_LINE_SDC0, 1024, 1);
    bad |= LI_OpenPrint(LI_PRN_VM, COMM_LINE_SDC0, 32768, 1);
    bad |= LI_OpenPrint(LI_PRN_HTTP, COMM_LINE_SDC0, 16384, 1);
    bad |= LI_OpenPrint(LI_PRN_SPARE, COMM_LINE_SDC0, 32768, 1);
    return bad ? -1 : 0;
}

// ---------------------------------------------------------------- front-ends

int mt_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = VPrintTo(LI_PRN_MAIN, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

int lm_printf(const char *fmt, ...) {
    int mode = mnt_IsLogState();
    if (mode) return mode;
    va_list ap;
    va_start(ap, fmt);
    int n = VPrintTo(LI_PRN_MAIN, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

int mt_putstring(const char *text, int len) { return LI_PutStringPrn(LI_PRN_MAIN, text, len); }
int mt_putchar(int ch) { return LI_PutCharPrn(LI_PRN_MAIN, ch); }
int mt_getchar(char *ch) { return LI_GetCharInput(LI_INP_MAIN, ch); }
void mt_flush(void) { LI_ResetInput(LI_INP_MAIN); }

#define TG_PRINT_FRONT(NAME, IDX, PREFIX)          \
    int NAME(const char *fmt, ...) {               \
        va_list ap;                                \
        va_start(ap, fmt);                         \
        int n = VPrintTo(IDX, PREFIX, fmt, ap);    \
        va_end(ap);                                \
        return n;                                  \
    }
TG_PRINT_FRONT(vm_printf, LI_PRN_VM, nullptr)
TG_PRINT_FRONT(dm_printf, LI_PRN_VM, nullptr)
TG_PRINT_FRONT(vp_printf, LI_PRN_VM, nullptr)
TG_PRINT_FRONT(vm_printf_raw, LI_PRN_VM, "RAW-")
TG_PRINT_FRONT(ht_printf, LI_PRN_HTTP, "[HTTP] ")
#undef TG_PRINT_FRONT

int RdPsysTrcStackLog(void) { return 1; }

}  // extern "C"
