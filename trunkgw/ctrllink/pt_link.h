#ifndef CTRLLINK_PT_LINK_H
#define CTRLLINK_PT_LINK_H
// Pieces the link's two sides share inside the link: the start options,
// the threads' start and end, and a semaphore held for a scope.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>

// Start options (ptKTSProtSetThreadless, ptKTSProtSetSocketless); read
// by both sides' starts.
extern std::atomic<uint8_t> g_blPtThreadless;
extern std::atomic<uint8_t> g_blPtSocketless;

// Starts a thread of the link (default policy, stack 0x40000) and waits up
// to 10 ms for it to report running; without threads the side counts as
// running at once.  0, or -1 with errno.
int ptLinkStartThread(pthread_t *id, void *(*body)(void *), uint32_t arg, std::atomic<uint8_t> *active);
// When *started: sends the terminate command (Type2 general command,
// sub-message 0, the guard words PT_PKT_GUARD_WORD1/2, from sender) to the
// thread's own queue until it is taken, joins the thread, clears *started.
void ptLinkStopThread(bool *started, pthread_t id, int queueObject, unsigned int sender,
                      std::atomic<uint8_t> *active);
// Closes a side's queue handles (by queue object) and forgets them.
void ptLinkCloseHandles(int (&handles)[7]);
// Local port of a socket as it lies in the socket address (network
// order), 0xFFFF without a socket.
uint16_t ptLinkLocalPort(int socket);
// A sub-control payload to ip:port (host order), built as the Type3 queue
// message (data1 the address information, data2 the payload) of sender,
// code and sub-message and sent through ptPktTxMakeAndSendPktSeq with the
// header's flags and the send options; its result, seq (optional) the
// packet's sequence number.
int ptLinkSendSubCtl(uint8_t sender, uint8_t code, uint32_t subMsg, uint32_t ip, uint16_t port,
                     const uint8_t *payload, unsigned length, uint8_t flags, unsigned sndFlags, uint16_t *seq);

inline sockaddr_in ptLinkInetAddr(uint32_t hostAddr, uint16_t hostPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(hostPort);
    a.sin_addr.s_addr = htonl(hostAddr);
    return a;
}

class PtSemLock {
   public:
    explicit PtSemLock(sem_t &s) : s_(s) {
        while (sem_wait(&s_) != 0 && errno == EINTR) {
        }
    }
    ~PtSemLock() { sem_post(&s_); }
    PtSemLock(const PtSemLock &) = delete;
    PtSemLock &operator=(const PtSemLock &) = delete;

   private:
    sem_t &s_;
};

#endif
