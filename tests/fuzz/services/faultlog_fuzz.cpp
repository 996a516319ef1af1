// Fault log and symbol map: /fault_log.txt and /etc/_app.map of arbitrary
// text, read through getfaultlog and getsymbol with buffers of exactly the
// size each is given, then trimmed.  Byte 0: flags (bit 0 the dump lines
// too, bit 1 trim, bit 2 a symbol map), byte 1: the read buffer's size,
// byte 2: records kept by the trim, bytes 3-6: the looked-up address,
// bytes 7-8: where the map text begins.  The rest is the log.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "services/faultlog.h"
#include "tests/fuzz/fuzz_main.h"

extern "C" void tg_fuzz_init(void) { mkdir("/etc", 0700); }

namespace {
// A reader wrote its count inside the buffer and ended the text there.
void CheckText(int n, const std::vector<char> &buf) {
    if (n < 0) return;
    if (static_cast<size_t>(n) >= buf.size() || buf[static_cast<size_t>(n)] != '\0') __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    size_t bufsize = in.u8() + 1u;
    int keep = in.u8() % 8 + 1;
    uint32_t addr = in.u32();
    size_t mapat = in.u16();
    size_t loglen = (flags & 4) && mapat < in.n ? mapat : in.n;
    tg_fuzz_write_file("/fault_log.txt", in.p, loglen);
    if (flags & 4) tg_fuzz_write_file("/etc/_app.map", in.p + loglen, in.n - loglen);
    else unlink("/etc/_app.map");

    int count = getfaultlog(FLT_COUNT, 0, nullptr, 0, 0);
    int maxsize = getfaultlog(FLT_MAXSIZE, 0, nullptr, 0, 0);
    for (int i = 0; i < count && i < 16; ++i) {
        std::vector<char> pc(FLT_PC_SIZE);
        int n = getfaultlog(FLT_GETPC, i, pc.data(), 0, pc.size());
        CheckText(n, pc);
        std::vector<char> buf(bufsize);
        CheckText(getfaultlog(i, count - i, buf.data(), flags & 1, buf.size()), buf);
        if (maxsize > 0) {
            // one whole record with its dump fits the size FLT_MAXSIZE gives
            std::vector<char> whole(static_cast<size_t>(maxsize));
            n = getfaultlog(i, 1, whole.data(), 1, whole.size());
            CheckText(n, whole);
            if (n >= maxsize - 1) __builtin_trap();
        }
    }
    char text[16];
    snprintf(text, sizeof text, "%08x", addr);
    std::vector<char> line(SYM_LINE_MAX);
    int n = getsymbol(text, line.data());
    if (n >= 0) CheckText(n, line);

    if (flags & 2) {
        int rc = resizefaultlog(keep);
        if (rc == 0 && getfaultlog(FLT_COUNT, 0, nullptr, 0, 0) != keep) __builtin_trap();
    }
    return 0;
}
