// The FTP client's reply framing and dialogue over arbitrary server text,
// and the 227 parser.  The input is a series of steps: a byte that picks
// what happens (control text of the next n bytes, idle rounds, the data
// connection's bytes, the server's close), then its operands.  The engine
// must keep every copy inside its buffers and never install twice.
#include <string.h>

#include <vector>

#include "tests/fuzz/fuzz_main.h"
#include "web/ftpcli/ftp_engine.h"
#include "web/ftpcli/ftpcli.h"

namespace {

class Host final : public ftpcli::Host {
public:
    ftpcli::Dialogue *d = nullptr;
    uint64_t now = 0;
    std::vector<uint8_t> data;  // the data connection's next bytes
    bool data_end = false;
    int installs = 0, install_result = 1;
    bool open = false;

    bool SendControl(const char *line) override { return strlen(line) <= ftpcli::kReplyMax; }
    bool OpenListen() override { return true; }
    int ServeData() override {
        if (d->DataPending()) return d->DataOpened(now);
        if (!data.empty()) {
            std::vector<uint8_t> piece(data.begin(), data.begin() + static_cast<long>(std::min<size_t>(data.size(), 1024)));
            data.erase(data.begin(), data.begin() + static_cast<long>(piece.size()));
            return d->TakeData(piece.data(), piece.size(), now);
        }
        return d->DataIdle(now += 100, data_end);  // the thread's wait of 1 s
    }
    bool SendData(const char *, size_t n) override { return n == 12; }
    bool PrepareFile() override { return open = true; }
    int WriteFile(const uint8_t *, uint32_t n) override { return open ? static_cast<int>(n) : -1; }
    bool FileOpen() override { return open; }
    void CloseFile() override { open = false; }
    int Install() override {
        if (++installs > 1) __builtin_trap();
        return install_result;
    }
    void Pause(uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    std::string text(reinterpret_cast<const char *>(bytes), size);
    uint32_t addr;
    uint16_t port;
    _FTPGetDataServInfo(text.c_str(), &addr, &port);

    FuzzInput in{bytes, size};
    std::vector<uint8_t> buffer(FTP_DOWNLOAD_BUFFER);
    Host host;
    ftpcli::Dialogue d(host, buffer.data(), buffer.size());
    host.d = &d;
    const uint8_t first = in.u8();
    ftpcli::Params p;
    p.passive = first & 1;
    p.password = "pw";
    host.install_result = (first >> 1) & 1 ? 1 : -2;
    d.Begin(p, 0);
    while (in.n && !d.Ended()) {
        const uint8_t op = in.u8();
        const size_t n = std::min<size_t>(in.n, op >> 2);
        switch (op & 3) {
        case 0:
            d.OnControl(in.p, n, host.now);
            in.p += n;
            in.n -= n;
            break;
        case 1:
            for (size_t i = 0; i <= n && !d.Ended(); ++i) d.OnIdle(host.now += 10);
            break;
        case 2:
            host.data.insert(host.data.end(), in.p, in.p + n);
            in.p += n;
            in.n -= n;
            // a long run of data reaches the 64 KiB blocks
            if (n && (op & 0x80)) host.data.resize(host.data.size() + 70000, 0x5A);
            host.data_end = op & 0x40;
            break;
        default:
            d.OnControlClosed(host.now);
            break;
        }
        if (d.Buffered() > ftpcli::kBlock) __builtin_trap();
    }
    return 0;
}
