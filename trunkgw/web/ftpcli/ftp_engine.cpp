// The FTP dialogue of one attempt.  Each state expects one reply code and
// answers it with one command; a reply with another code ends the attempt
// with QUIT FALSE.  The image is installed once all of it is in the local
// file: at the announced size, at the 226 reply, or (no size announced) at
// the 226 once the server has closed the data connection, since in stream
// mode that close is the end of the file (RFC 959 3.4.1).
#include "web/ftpcli/ftp_engine.h"

#include <assert.h>
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "services/print_lines.h"
#include "web/ftpcli/ftpcli.h"
#include "web/merge/merge.h"

namespace ftpcli {
namespace {

struct Row {
    const char *expected;
    int next;  // -1: the state decides
};
// state -> expected reply, next state
constexpr Row kTable[10] = {
    {"220", 1}, {"331", 2}, {"230", -1}, {"200", 5}, {"200", 6},
    {"200", 7}, {"227", 7}, {"150", 8},  {"226", 9}, {"220", -1},
};
constexpr int kStateData = 8;
constexpr int kStateQuit = 9;
constexpr uint32_t kBlockPauseMs = 20;

void mac_hex(const uint8_t mac[6], char out[13]) {
    snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// A second word that is a decimal number fitting 32 bits.
bool decimal(const char *w, uint32_t *out) {
    if (!*w) return false;
    uint64_t v = 0;
    for (const char *p = w; *p; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// The n-th blank-separated word of a line (0 first) into out.
void word(const char *line, int n, char *out, size_t size) {
    const char *p = line;
    for (int i = 0;; ++i) {
        while (*p == ' ') ++p;
        const char *e = p;
        while (*e && *e != ' ') ++e;
        if (i == n) {
            size_t len = std::min(static_cast<size_t>(e - p), size - 1);
            memcpy(out, p, len);
            out[len] = '\0';
            return;
        }
        p = e;
    }
}

bool three_digits(const char *s) {
    return isdigit(static_cast<unsigned char>(s[0])) && isdigit(static_cast<unsigned char>(s[1])) &&
           isdigit(static_cast<unsigned char>(s[2]));
}

const uint8_t *octets(const uint32_t &network_order) { return reinterpret_cast<const uint8_t *>(&network_order); }

}  // namespace

Dialogue::Dialogue(Host &host, uint8_t *data_buffer, size_t data_size)
    : host_(host), data_(data_buffer), data_size_(data_size) {
    assert(data_size_ >= kBlock);
}

void Dialogue::Begin(const Params &p, uint64_t now) {
    params_ = p;
    state_ = 0;
    ended_ = false;
    success_ = installed_ = prepared_ = pending_ = data_eof_ = false;
    activity_ = now;
    announced_ = written_ = buffered_ = total_ = 0;
    data_addr_ = 0;
    data_port_ = 0;
    line_len_ = 0;
    multi_[0] = '\0';
}

void Dialogue::OnControl(const uint8_t *bytes, size_t n, uint64_t now) {
    for (size_t i = 0; i < n && !ended_; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c != '\n') {
            if (line_len_ < kReplyMax) line_[line_len_++] = c;  // the rest of an overlong line is dropped
            continue;
        }
        if (line_len_ && line_[line_len_ - 1] == '\r') --line_len_;
        line_[line_len_] = '\0';
        line_len_ = 0;
        activity_ = now;
        mt_printf("FTP << %s \r\n", line_);
        if (multi_[0]) {
            // RFC 959 4.2: a multi-line reply ends with its code and a blank
            if (strncmp(line_, multi_, 3) == 0 && (line_[3] == ' ' || line_[3] == '\0')) {
                multi_[0] = '\0';
                Reply(line_);
            }
        } else if (three_digits(line_) && line_[3] == '-') {
            memcpy(multi_, line_, 3);
            multi_[3] = '\0';
        } else {
            Reply(line_);
        }
    }
}

void Dialogue::Reply(const char *line) {
    char code[8];
    if (three_digits(line) && (line[3] == ' ' || line[3] == '\0')) {
        memcpy(code, line, 3);
        code[3] = '\0';
    } else {
        word(line, 0, code, sizeof code);
    }
    if (state_ < 0 || state_ > kStateQuit) return;
    const char *expected = kTable[state_].expected;
    const bool match = strcmp(code, expected) == 0 || (state_ == 7 && strcmp(code, "125") == 0);
    if (state_ == kStateQuit) {
        if (match)
            mt_printf("FTP Control End Msg Receive \r\n");
        else
            EndInState9();
        ended_ = true;
        return;
    }
    if (!match) {
        mt_printf("FTP Control Return Value Mismatch %d[%s:%s] \r\n", state_, expected, code);
        success_ = false;
        Quit(false);
        return;
    }
    Step(code, line);
}

void Dialogue::Step(const char *code, const char *line) {
    bool ok = true;
    int next = kTable[state_].next;
    switch (state_) {
    case 0: {
        char mac[13];
        mac_hex(params_.mac, mac);
        ok = Send("USER user %s\r\n", mac);
        break;
    }
    case 1:
        ok = Send("PASS %s\r\n", params_.password);
        break;
    case 2:
        ok = Send("TYPE I\r\n");
        next = params_.passive ? 4 : 3;
        break;
    case 3: {
        if (!host_.OpenListen()) {
            mt_printf("FTP Make Listen Socket Fail \r\n");
            ok = false;
            break;
        }
        pending_ = true;
        const uint8_t *a = octets(params_.own_addr);
        ok = Send("PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3], kDataListenPort >> 8, kDataListenPort & 0xFF);
        break;
    }
    case 4:
        ok = Send("PASV\r\n");
        break;
    case 5:
        ok = Send("RETR %s\r\n", FTP_ROM_FILENAME);
        break;
    case 6: {
        uint32_t addr;
        uint16_t port;
        if (!_FTPGetDataServInfo(line, &addr, &port)) {
            ok = false;
            break;
        }
        // the data connection goes to the server we talk to, whatever
        // address the reply names (as curl does by default)
        if (addr != params_.server_addr) {
            const uint8_t *n = octets(addr), *s = octets(params_.server_addr);
            mt_printf("FTP 227 names %d.%d.%d.%d, data connection to the server %d.%d.%d.%d \r\n", n[0], n[1], n[2],
                      n[3], s[0], s[1], s[2], s[3]);
        }
        data_addr_ = params_.server_addr;
        data_port_ = port;
        ok = Send("RETR %s\r\n", FTP_ROM_FILENAME);
        pending_ = ok;
        break;
    }
    case 7: {
        // the size only from a 150 whose second word is a number
        char second[32];
        word(line, 1, second, sizeof second);
        uint32_t size = 0;
        announced_ = strcmp(code, "150") == 0 && decimal(second, &size) ? size : 0;
        break;
    }
    case kStateData:
        FinishTransfer();
        Quit(success_);
        return;
    default:
        return;
    }
    if (!ok) {
        StepFailed();
        return;
    }
    state_ = next;
}

void Dialogue::EndInState9() {
    if (announced_ > 0) {
        if (written_ == announced_) {
            if (!installed_) InstallFile();
        } else {
            mt_printf("FTP Receive Fail [Err 3] \r\n");
        }
    } else if (host_.FileOpen()) {
        mt_printf(InstallFile() ? "FTP Upgrade Complete! [1] \r\n" : "FTP Upgrade Fail! [1] \r\n");
    }
}

void Dialogue::StepFailed() {
    mt_printf("FTP Receive Fail [Err 1] \r\n");
    host_.CloseFile();
    success_ = false;
    Quit(false);
}

void Dialogue::Quit(bool ok) {
    Send(ok ? "QUIT TRUE\r\n" : "QUIT FALSE\r\n");
    if (ok)
        ended_ = true;  // installed: no reply is waited for
    else
        state_ = kStateQuit;
}

bool Dialogue::Send(const char *fmt, ...) {
    char line[kReplyMax + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return false;
    return host_.SendControl(line);
}

void Dialogue::FinishTransfer() {
    while (!data_eof_ && (announced_ == 0 || written_ + buffered_ < announced_)) {
        if (!host_.ServeData()) break;
    }
    Flush("FTP Invalid ROM Image Write Operation2 \r\n");
    if (announced_ == 0 || written_ == announced_) {
        InstallFile();
    } else {
        mt_printf("FTP Receive Fail [Err 3] \r\n");
        host_.CloseFile();
        success_ = false;
    }
}

bool Dialogue::Flush(const char *trace) {
    if (buffered_ == 0) return true;
    mt_printf("%s", trace);
    int w = host_.WriteFile(data_, buffered_);
    if (w <= 0) return false;
    mt_printf("FTP Write 2 [%d] Addr [0x%X]\r\n", w, written_);
    written_ += static_cast<uint32_t>(w);
    buffered_ -= static_cast<uint32_t>(w);
    memmove(data_, data_ + w, buffered_);
    return buffered_ == 0;
}

bool Dialogue::InstallFile() {
    host_.CloseFile();
    if (!prepared_) {
        // no data connection ever opened: there is no file to install
        success_ = false;
        return false;
    }
    installed_ = true;  // the installer deletes the file, whatever it answers
    success_ = host_.Install() == 1;
    return success_;
}

void Dialogue::OnControlClosed(uint64_t) {
    mt_printf("Connection Closed by peer! \r\n");
    if (written_ == announced_ && !installed_ && prepared_) InstallFile();
    ended_ = true;
}

void Dialogue::OnIdle(uint64_t now) {
    if (ended_) return;
    if (state_ == kStateData) {
        if (host_.ServeData()) {
            if (announced_ > 0 && written_ == announced_) {
                if (!InstallFile()) mt_printf("FTP Rom Image is not Valid \r\n");
                Quit(success_);
            }
        } else {
            Flush("FTP Invalid ROM Image Write Operation3 \r\n");
            if (announced_ > 0 && written_ == announced_) {
                if (InstallFile()) mt_printf("FTP Receive File Success \r\n");
            } else if (announced_ > 0) {
                host_.CloseFile();
                mt_printf("FTP Receive Fail [Err 2] \r\n");
                success_ = false;
            }
            if (announced_ > 0) Quit(success_);
        }
    }
    if (!ended_ && Passed(activity_, now)) {
        mt_printf("FTP timeout 1 \r\n");
        success_ = false;
        ended_ = true;
    }
}

int Dialogue::DataOpened(uint64_t now) {
    if (params_.passive) {
        char mac[13];
        mac_hex(params_.mac, mac);
        if (!host_.SendData(mac, 12)) return 0;
    }
    if (!host_.PrepareFile()) return 0;
    prepared_ = true;
    activity_ = now;
    pending_ = false;
    return 1;
}

int Dialogue::TakeData(const uint8_t *p, size_t n, uint64_t now) {
    activity_ = now;
    total_ += static_cast<uint32_t>(n);
    if (total_ % kBlock == 0) mt_printf("FTP Total Receive [%d] \r\n", total_);
    while (n > 0) {
        const size_t take = std::min(n, static_cast<size_t>(kBlock - buffered_));
        memcpy(data_ + buffered_, p, take);
        buffered_ += static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (buffered_ < kBlock) break;
        // only an announced size can be exceeded
        if (announced_ > 0 && written_ > announced_) {
            mt_printf("FTP !!Failed - image too large\r\n");
            return 0;
        }
        int w = host_.WriteFile(data_, kBlock);
        if (w <= 0) {
            mt_printf("FTP DataSocketProcess Err 1 \r\n");
            return 0;
        }
        mt_printf("FTP Write 1 [%d] Addr [0x%X]\r\n", w, written_);
        written_ += static_cast<uint32_t>(w);
        buffered_ -= static_cast<uint32_t>(w);
        memmove(data_, data_ + w, buffered_);
        host_.Pause(kBlockPauseMs);
    }
    return 1;
}

int Dialogue::DataIdle(uint64_t now, bool eof) {
    if (eof) data_eof_ = true;
    if (announced_ > 0 && buffered_ > 0 && written_ + buffered_ == announced_) {
        int w = host_.WriteFile(data_, buffered_);
        if (w > 0) {
            mt_printf("FTP Write 4 [%d] Addr [0x%X]\r\n", w, written_);
            written_ += static_cast<uint32_t>(w);
            buffered_ -= static_cast<uint32_t>(w);
            memmove(data_, data_ + w, buffered_);
        }
        if (buffered_ > 0) mt_printf("FTP DataSocketProcess Err 4 \r\n");
    }
    // closed before the announced size: nothing more will come
    if (data_eof_ && announced_ > 0 && written_ + buffered_ < announced_) return 0;
    if (Passed(activity_, now)) {
        mt_printf("FTP timeout 3 [%d]\r\n", written_);
        return 0;
    }
    return 1;
}

int Dialogue::DataWouldBlock(uint64_t now) {
    if (Passed(activity_, now)) {
        mt_printf("FTP timeout 7 [%d]\r\n", written_);
        return 0;
    }
    return 1;
}

}  // namespace ftpcli

extern "C" int _FTPGetDataServInfo(const char *reply, uint32_t *addr, uint16_t *port) {
    if (!reply) return 0;
    const char *open = strchr(reply, '(');
    if (!open) return 0;
    const char *close = strchr(open, ')');
    if (!close) return 0;
    unsigned v[6];
    const char *p = open + 1;
    for (int i = 0; i < 6; ++i) {
        if (!isdigit(static_cast<unsigned char>(*p))) return 0;
        unsigned n = 0;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            if (++digits > 3) return 0;
            n = n * 10 + static_cast<unsigned>(*p++ - '0');
        }
        if (n > 255) return 0;
        v[i] = n;
        if (*p != (i < 5 ? ',' : ')')) return 0;
        ++p;
    }
    uint8_t a[4] = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                    static_cast<uint8_t>(v[3])};
    memcpy(addr, a, 4);
    *port = static_cast<uint16_t>(v[4] << 8 | v[5]);
    return 1;
}
