#ifndef WEB_FTPCLI_FTP_ENGINE_H
#define WEB_FTPCLI_FTP_ENGINE_H
// The FTP client's dialogue as an engine: control bytes and 10-ms ticks in,
// command lines out through its host, its next deadline on request.  It
// also keeps the data side's accounting (the data buffer, the 64 KiB
// blocks, the announced size) and decides when the image is installed.
// The host (the download thread) owns the sockets, the local file and the
// waits; the engine never blocks, except where its host does.
//
// Replies are framed as RFC 959 gives them: lines ending in LF (CR
// dropped), a multi-line reply "ddd-" ... "ddd " counting as its last
// line; replies sharing a receive or split over several are taken in order.
#include <stddef.h>
#include <stdint.h>

namespace ftpcli {

constexpr uint32_t kTimeLimit = 3000;        // 30 s in ticks of 10 ms
constexpr uint32_t kBlock = 65536;           // the local file is written in blocks of this
constexpr size_t kReplyMax = 511;            // of the 512-byte reply buffer, one byte for the NUL
constexpr uint16_t kDataListenPort = 6789;   // FTP_DATA_LISTEN_PORT

// What the dialogue asks of the thread.  Results: true/1 done, false/0 failed.
class Host {
public:
    virtual bool SendControl(const char *line) = 0;        // one command line, CRLF included
    virtual bool OpenListen() = 0;                         // active mode: the listen socket on port 6789
    virtual int ServeData() = 0;                           // one step of the data connection: 1 progress, 0 failure
    virtual bool SendData(const char *bytes, size_t n) = 0;
    virtual bool PrepareFile() = 0;                        // old images deleted, the local file created
    virtual int WriteFile(const uint8_t *p, uint32_t n) = 0;  // bytes written, <= 0 failed
    virtual bool FileOpen() = 0;
    virtual void CloseFile() = 0;
    virtual int Install() = 0;                             // the installer's result, 1 installed
    virtual void Pause(uint32_t ms) = 0;

protected:
    ~Host() = default;
};

struct Params {
    bool passive = false;
    uint8_t mac[6] = {};
    const char *password = "";
    uint32_t own_addr = 0;     // network order
    uint32_t server_addr = 0;  // the control connection's peer, network order
};

class Dialogue {
public:
    Dialogue(Host &host, uint8_t *data_buffer, size_t data_size);

    void Begin(const Params &p, uint64_t now);  // state 0, counters 0
    void OnControl(const uint8_t *bytes, size_t n, uint64_t now);
    void OnControlClosed(uint64_t now);
    void OnIdle(uint64_t now);  // no reply came this round
    uint64_t Deadline() const { return activity_ + kTimeLimit; }
    bool Ended() const { return ended_; }
    int State() const { return state_; }
    bool Success() const { return success_; }

    // The data connection, served by the host (ServeData).
    bool Passive() const { return params_.passive; }
    bool DataPending() const { return pending_; }
    bool DataEnded() const { return data_eof_; }
    uint32_t DataServAddr() const { return data_addr_; }  // network order
    uint16_t DataServPort() const { return data_port_; }
    int DataOpened(uint64_t now);                              // connected or accepted
    int TakeData(const uint8_t *p, size_t n, uint64_t now);    // a receive gave data
    int DataIdle(uint64_t now, bool eof);                      // nothing within the wait; eof: the server closed it
    int DataWouldBlock(uint64_t now);                          // ready, but the receive gave nothing
    uint32_t Announced() const { return announced_; }
    uint32_t Written() const { return written_; }
    uint32_t Buffered() const { return buffered_; }

private:
    void Reply(const char *line);
    void Step(const char *code, const char *line);
    void EndInState9();
    void StepFailed();
    void Quit(bool ok);
    bool Send(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void FinishTransfer();
    bool Flush(const char *trace);  // writes what the buffer holds; true when it is empty
    bool InstallFile();             // closes the file and installs it; true when installed
    bool Passed(uint64_t since, uint64_t now) const { return now > since + kTimeLimit; }

    Host &host_;
    uint8_t *data_;
    size_t data_size_;
    Params params_{};

    int state_ = -1;
    bool ended_ = true;
    bool success_ = false;
    bool installed_ = false;  // the installer had the file (it deletes it)
    bool prepared_ = false;   // the local file was made in this attempt
    bool pending_ = false;   // the data connection is still to be opened
    bool data_eof_ = false;
    uint64_t activity_ = 0;
    uint32_t announced_ = 0, written_ = 0, buffered_ = 0, total_ = 0;
    uint32_t data_addr_ = 0;
    uint16_t data_port_ = 0;

    // reply framing
    char line_[kReplyMax + 1] = {};
    size_t line_len_ = 0;
    char multi_[4] = {};  // code of an open multi-line reply, "" when none
};

}  // namespace ftpcli
#endif
