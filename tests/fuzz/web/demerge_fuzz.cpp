// The installer over arbitrary images.  Byte 0 steers: bit 0 seal the
// length and CRC (so the header walk and the entries are reached), bit 1
// install a verification key (an image then needs its signature), bit 2 a
// board issue the revision rule refuses.  The rest is the image.  Script
// and tar entries reach stand-ins of the board's commands; the flash and
// boot environment are the platform's model.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <vector>

#include "main/gw_board.h"
#include "pal/pal.h"
#include "platform/hw/bootenv_model.h"
#include "tests/fuzz/fuzz_main.h"
#include "web/merge/merge.h"
#include "web/web_sleep.h"

namespace {

// an Ed25519 public key (RFC 8032, section 7.1, test 1)
const char kKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
    "-----END PUBLIC KEY-----\n";

int Command(const char *) { return 0; }
void NoSleep(uint32_t) {}

void Seal(std::vector<uint8_t> &img) {
    if (img.size() < MERGE_HEADER_SIZE) return;
    uint32_t len = static_cast<uint32_t>(img.size() - MERGE_HEADER_SIZE);
    uint32_t crc = static_cast<uint32_t>(crc32(0, img.data() + MERGE_HEADER_SIZE, len));
    for (int i = 0; i < 4; ++i) {
        img[24 + i] = static_cast<uint8_t>(len >> (24 - 8 * i));
        img[28 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
}

}  // namespace

extern "C" void tg_fuzz_init(void) {
    for (const char *d : {"/home", "/home/http", "/etc", "/dev", "/nand1", "/nand1/ppt"}) mkdir(d, 0755);
    hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "flash.img");
    pal_register_system_command("/bin/sh /home/http/execute.sh", Command);
    pal_register_system_command("tar -xvf /execute.tar", Command);
    web_set_sleep_hook(NoSleep);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t flags = in.u8();
    std::vector<uint8_t> img(in.p, in.p + in.n);
    if (flags & 1) Seal(img);
    if (flags & 2)
        tg_fuzz_write_file(MERGE_VERIFY_KEY, reinterpret_cast<const uint8_t *>(kKey), sizeof kKey - 1);
    else
        unlink(MERGE_VERIFY_KEY);
    g_oBoardIssue = (flags & 4) ? 3 : 0;
    giActiveWorkingRomDir.store(-1);
    tg_fuzz_write_file("/home/img.rom", img.data(), img.size());
    int r = DeMergeFile("/home/http", "/home/img.rom", 1);
    if (r != 1 && r != 0 && r != -2) __builtin_trap();
    struct stat st;
    if (lstat("/home/img.rom", &st) == 0) __builtin_trap();  // deleted whatever the outcome
    return 0;
}
