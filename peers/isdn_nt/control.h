#ifndef PEERS_ISDN_NT_CONTROL_H
#define PEERS_ISDN_NT_CONTROL_H
// The control channel: one text line a record on a SOCK_SEQPACKET socket,
// or newline-ended lines on a stream (a pipe, a terminal).  Without one,
// reports go to standard output and no command comes.
#include <stdint.h>

#include <deque>
#include <string>

namespace isdn_nt {

class Control {
public:
    explicit Control(int fd);
    ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    int fd() const { return fd_; }
    // Reads what is there (blocking: waits for at least one line).  False
    // at the end of the channel or on an error.
    bool fill(bool block);
    bool next_line(std::string *line);
    void send(const std::string &line);

private:
    int fd_;
    bool packets_ = false;
    std::string partial_;  // a stream's unfinished line
    std::deque<std::string> lines_;
};

// The peer's clock.  libpri reads the time only through gettimeofday()
// and time(), both wrapped at link time: in virtual time they answer the
// time of the last advance.
void clock_use_virtual();
void clock_set_us(uint64_t us);
uint64_t clock_now_us();

}  // namespace isdn_nt

#endif
