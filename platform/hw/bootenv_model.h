#ifndef PLATFORM_HW_BOOTENV_MODEL_H
#define PLATFORM_HW_BOOTENV_MODEL_H
// The boot loader's environment and the boot-environment driver
// (/dev/bootenv) over the flash model.  The variables live in the flash
// image's environment sector in the boot loader's own form (CRC-32, then
// "name=value" texts each ended by a NUL, a second NUL after the last), so
// what the installer writes there is what the next request reads.  The
// address requests (IOCTL_GET_IP/SET_IP...) read and write the variables
// ipaddr, gatewayip, netmask, ethaddr and serverip: one state, two views.
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/hw/flash_model.h"

namespace hw {

class BootEnvModel {
public:
    static constexpr uint32_t kEnvSize = FlashModel::kTopSector;
    using Vars = std::vector<std::pair<std::string, std::string>>;

    explicit BootEnvModel(FlashModel &flash) : flash_(flash) {}

    // The variables a fresh board's boot loader starts with.
    static Vars defaults();

    // Current variables; a sector with a bad CRC reads as the defaults.
    Vars load();
    // Writes the variables into the environment sector; 0 or -errno
    // (-ENOSPC when they do not fit).
    int store(const Vars &vars);

    // One variable: 0 and the value, or -ENOENT.
    int get(const std::string &name, std::string *value);
    // Sets a variable (an empty value removes it); 0 or -errno.
    int set(const std::string &name, const std::string &value);

    // The driver's request handler (the ioctl of /dev/bootenv): cmd and
    // arg as the caller gave them; 0 or -errno.
    long ioctl(unsigned cmd, unsigned long arg);

private:
    FlashModel &flash_;
};

// Starts the flash image (relative paths land in the board root) and
// registers /dev/bootenv under major.  0 or -errno.
int bootenv_model_start(unsigned major, const char *image_path);
void bootenv_model_stop();
BootEnvModel *bootenv_model();
FlashModel *flash_model();

}  // namespace hw
#endif
