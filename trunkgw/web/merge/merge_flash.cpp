// Boot loader and kernel entries: written into flash one sector at a time.
// A boot loader that expects its environment at 0x3F2000 replaces one that
// kept it elsewhere: the MAC sector, the environment and its backup are
// first copied to 0x3F0000-0x3F7FFF, where the new one looks for them.
// Every write is checked: a failed copy stops before offset 0 is touched,
// and a short sector write fails the entry.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "services/bootenv.h"
#include "web/merge/merge.h"
#include "web/merge/merge_internal.h"
#include "web/web_sleep.h"

namespace merge {
namespace {

constexpr int32_t kMacDst = 0x3F0000;
constexpr int32_t kEnvDst = MERGE_FLASH_ENV;
constexpr int32_t kBackupDst1 = 0x3F4000, kBackupDst2 = 0x3F6000;
constexpr int32_t kTopStart = 0x3F0000, kTopEnd = 0x3F8000;  // what the copies occupy
constexpr int32_t kPart = 8192;

bool move_env(int32_t env) {
    int32_t below = getflashsectorsize(env - 1), here = getflashsectorsize(env);
    int32_t mac = env - below, backup = env + here;
    // all three sources before the first write: for an environment at
    // 0x3E0000 the backup sector is 0x3F0000, where the MAC copy goes
    std::vector<uint8_t> buf(4 * kPart);
    uint8_t *mac_copy = buf.data(), *env_copy = mac_copy + kPart, *backup_copy = env_copy + kPart;
    if (below <= 0 || getflashsectordata(mac, kPart, mac_copy) != kPart) {
        MergeFile_printf("DeMerge:: Armboot Update MAC Write Fail!! \r\n");
        return false;
    }
    if (here <= 0 || getflashsectordata(env, kPart, env_copy) != kPart) {
        MergeFile_printf("DeMerge:: Armboot Update Config Write Fail!! \r\n");
        return false;
    }
    if (getflashsectordata(backup, 2 * kPart, backup_copy) != 2 * kPart) {
        MergeFile_printf("DeMerge:: Armboot Update Config backup Write Fail!! \r\n");
        return false;
    }
    int w = setflashsectordata(kMacDst, kPart, mac_copy);
    if (w != kPart) {
        MergeFile_printf("DeMerge:: Armboot Update MAC Write Fail!! \r\n");
        return false;
    }
    MergeFile_printf("DeMerge:: Armboot Update MAC Write success [%d]!! \r\n", w);
    w = setflashsectordata(kEnvDst, kPart, env_copy);
    if (w != kPart) {
        MergeFile_printf("DeMerge:: Armboot Update Config Write Fail!! \r\n");
        return false;
    }
    MergeFile_printf("DeMerge:: Armboot Update Config Write success [%d]!! \r\n", w);
    int w1 = setflashsectordata(kBackupDst1, kPart, backup_copy);
    w = w1 == kPart ? setflashsectordata(kBackupDst2, kPart, backup_copy + kPart) : w1;
    if (w != kPart) {
        MergeFile_printf("DeMerge:: Armboot Update Config backup Write Fail!! \r\n");
        return false;
    }
    MergeFile_printf("DeMerge:: Armboot Update Config backup Write success [%d]!! \r\n", w);
    if (setbootenv("bootcmd", "bootdsp i") != 0) {
        MergeFile_printf("DeMerge:: Armboot Update bootcmd Fail!! \r\n");
        return false;
    }
    // an old backup sector among the copies now holds one of them
    if (backup < kTopStart || backup >= kTopEnd) {
        uint8_t erased[16];
        memset(erased, 0xFF, sizeof erased);
        w = setflashsectordata(backup, sizeof erased, erased);
        MergeFile_printf("DeMerge:: Erase old env backup sector [0x%08x:%d]!! \r\n", static_cast<unsigned>(backup), w);
        if (w != static_cast<int>(sizeof erased)) return false;
    }
    return true;
}

// Writes the entry from flash offset base on, sector by sector; true when
// every byte was written.
bool write_flash(int fd, int32_t base, uint32_t length, bool kernel) {
    uint32_t done = 0;
    for (int32_t off = base; done < length;) {
        int32_t size = getflashsectorsize(off);
        if (size <= 0) break;
        uint8_t *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
        if (!buf) break;
        int32_t n = length - done < static_cast<uint32_t>(size) ? static_cast<int32_t>(length - done) : size;
        if (!read_full(fd, buf, static_cast<size_t>(n))) {
            free(buf);
            break;
        }
        int w = setflashsectordata(off, n, buf);
        free(buf);
        if (kernel)
            MergeFile_printf("DeMerge:: Kernel Flash write [0x%08x] size %ld \r\n", static_cast<unsigned>(off), static_cast<long>(n));
        else
            MergeFile_printf("DeMerge:: ARM Boot write [0x%08x] size %ld \r\n", static_cast<unsigned>(off), static_cast<long>(n));
        if (w != n) break;
        web_sleep_us(kSectorPause);
        off += n;
        done += static_cast<uint32_t>(n);
    }
    const long written = done, stored = length;
    if (done != length) {
        if (kernel)
            MergeFile_printf("DeMerge::Kernel Flash Update Fail!! [%ld <==> %ld] \r\n", written, stored);
        else
            MergeFile_printf("DeMerge:: ARM Boot Update Fail!! [%ld <==> %ld] \r\n", written, stored);
        return false;
    }
    MergeFile_printf(kernel ? "DeMerge:: Kernel Flash Update Success!! \r\n" : "DeMerge:: ARM Boot Update Success!! \r\n");
    return true;
}

}  // namespace

bool install_armboot(int fd, const Entry &e) {
    int32_t env = getflashsectorenv();
    MergeFile_printf("DeMerge:: Armboot Get Env Addr [0x%08x] \r\n", static_cast<unsigned>(env));
    if (env != kEnvDst && !move_env(env)) return false;
    return write_flash(fd, 0, e.length, false);
}

bool install_kernel(int fd, const Entry &e) { return write_flash(fd, MERGE_FLASH_KERNEL, e.length, true); }

}  // namespace merge
