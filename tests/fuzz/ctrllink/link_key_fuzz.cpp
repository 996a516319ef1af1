// The link key file (/home/ctrllink.key, mode 0600) of arbitrary text.  A
// refused file keeps the key in use: the code the MAC gives a fixed packet
// is the same before and after.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "ctrllink/pt_pkt.h"
#include "tests/fuzz/fuzz_main.h"

namespace {
const uint8_t kPacket[PT_PKT_HDR_LEN + 4] = {18, 0x26, 0x11, 0x04, 0, 4, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0, 1, 2, 3, 4};

uint16_t Mac() { return ptPktCmnBuildMAC(kPacket, 0x0100000A, 1); }
}  // namespace

extern "C" void tg_fuzz_init(void) { mkdir("/home", 0700); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint16_t before = Mac();
    tg_fuzz_write_file(PT_LINK_KEY_FILE, data, size);
    int rc = ptPktCmnLoadLinkKey(nullptr);
    if (rc == -1 && Mac() != before) __builtin_trap();
    if (rc == 0 && ptPktCmnLinkKeyIsDefault()) __builtin_trap();
    return 0;
}
