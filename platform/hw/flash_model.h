#ifndef PLATFORM_HW_FLASH_MODEL_H
#define PLATFORM_HW_FLASH_MODEL_H
// The board's 4 MiB NOR flash as a file-backed image: 63 sectors of 64 KiB,
// then eight 8 KiB top sectors from 0x3F0000.  The boot environment lives
// in the second, 0x3F2000, on a current board; boards with an older boot
// loader keep it elsewhere (tests move it with set_env_sector).
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

namespace hw {

class FlashModel {
public:
    static constexpr uint32_t kSize = 0x400000;
    static constexpr uint32_t kBigSector = 0x10000;
    static constexpr uint32_t kTopBase = 0x3F0000;
    static constexpr uint32_t kTopSector = 0x2000;
    static constexpr uint32_t kEnvSector = 0x3F2000;  // where a current boot loader keeps it

    FlashModel() = default;
    ~FlashModel();
    FlashModel(const FlashModel &) = delete;
    FlashModel &operator=(const FlashModel &) = delete;

    // Opens (creating, erased to 0xFF) the image file.  A relative path
    // lands in the board root.  0 or -errno.
    int open(const std::string &path);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Size of the sector holding offset, or -EINVAL outside the flash.
    static int32_t sector_size(int64_t offset);
    // Bytes moved (fewer at the end of the flash, 0 at or past it), or
    // -EINVAL for a negative offset or size, -EIO on a failing image.
    int32_t read(int64_t offset, int64_t size, void *buf);
    int32_t write(int64_t offset, int64_t size, const void *buf);

    // Offset of the sector holding the boot environment (what the driver
    // answers and where the variables are read and written).  Any sector
    // start the environment fits in; 0 or -EINVAL.
    uint32_t env_sector() const { return env_sector_.load(); }
    int set_env_sector(uint32_t offset);

private:
    mutable std::mutex lock_;  // guards fd_ and the image
    int fd_ = -1;
    std::atomic<uint32_t> env_sector_{kEnvSector};
};

}  // namespace hw
#endif
