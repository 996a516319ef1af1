// Boot-environment driver model.  Every request re-reads the environment
// sector, so a sector the installer programmed is seen at once.
#include "platform/hw/bootenv_model.h"

#include <endian.h>
#include <errno.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "include/bootenv_dev.h"

namespace hw {
namespace {

// Bitwise CRC-32 in its reflected form, starting from all ones and inverted at the end, with no
// table. load(), store() and bootenv_model_start() all run it over the sector's bytes after the
// first four, so the three must keep agreeing on that range.
uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // XORed in only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// User copies of a driver: an unreadable or unwritable area is -EFAULT,
// never a signal.
int copy_in(void *dst, unsigned long src, size_t n) {
    struct iovec l{dst, n}, r{reinterpret_cast<void *>(src), n};
    if (src == 0) return -EFAULT;
    // A partial transfer counts as a failure too: an area that runs into an unmapped page gives
    // -EFAULT, although dst may already hold its first bytes.
    return process_vm_readv(getpid(), &l, 1, &r, 1, 0) == static_cast<ssize_t>(n) ? 0 : -EFAULT;
}

int copy_out(unsigned long dst, const void *src, size_t n) {
    struct iovec l{const_cast<void *>(src), n}, r{reinterpret_cast<void *>(dst), n};
    if (dst == 0) return -EFAULT;
    return process_vm_writev(getpid(), &l, 1, &r, 1, 0) == static_cast<ssize_t>(n) ? 0 : -EFAULT;
}

// Dotted text to a host-order number; 0 for a text that is no address.
uint32_t host_ip(const std::string &text) {
    unsigned a, b, c, d;
    char tail;
    if (sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return 0;
    return (a << 24) | (b << 16) | (c << 8) | d;
}

std::string ip_text(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
}

// mac is written only after all six pairs matched with nothing following; on false it keeps what
// it held.
bool parse_mac(const std::string &text, uint8_t mac[6]) {
    unsigned v[6];
    char tail;
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
    return true;
}

// a NUL within the field, a name without '='
bool valid_text(const char *s, size_t room) { return memchr(s, '\0', room) != nullptr; }
// load() splits an entry at its first '=' and skips one that starts with '=', so such names would
// not read back as they were set.
bool valid_name(const std::string &n) { return !n.empty() && n.find('=') == std::string::npos; }

// Held for a whole ioctl, so the load-change-store of one request cannot interleave with
// another's. It is not recursive: code running under it must not call bootenv_model() or
// flash_model().
std::mutex g_lock;  // guards the model instances and their requests
std::unique_ptr<FlashModel> g_flash;
std::unique_ptr<BootEnvModel> g_env;
unsigned g_major;

}  // namespace

// Stands in for the sector's contents whenever load() cannot read it or its checksum fails, and is
// what bootenv_model_start() writes to such an image.
BootEnvModel::Vars BootEnvModel::defaults() {
    return {{"bootcmd", "bootdsp i"},          {"bootdelay", "3"},
            {"baudrate", "115200"},            {"ethaddr", "02:10:10:10:00:64"},
            {"ipaddr", "10.10.10.100"},        {"netmask", "255.255.255.0"},
            {"gatewayip", "10.10.10.1"},       {"serverip", "10.10.10.10"},
            {"CSP_sdram_base", "16"},          {"CSP_sdram_size", "16"},
            {"board_version", "TG-PRI rev.A"}};
}

// The sector holds a 4-byte checksum, then NUL-terminated name=value texts, then an empty text
// that ends the list. The order of the texts is kept, and IOCTL_GET_ENV numbers the variables by
// it.
BootEnvModel::Vars BootEnvModel::load() {
    std::vector<uint8_t> s(kEnvSize);
    if (flash_.read(flash_.env_sector(), kEnvSize, s.data()) != static_cast<int32_t>(kEnvSize)) return defaults();
    uint32_t stored;
    memcpy(&stored, s.data(), 4);  // the boot loader keeps it little-endian
    if (le32toh(stored) != crc32(s.data() + 4, kEnvSize - 4)) return defaults();
    Vars vars;
    size_t pos = 4;
    while (pos < kEnvSize && s[pos] != 0) {
        const char *entry = reinterpret_cast<const char *>(&s[pos]);
        const void *end = memchr(entry, '\0', kEnvSize - pos);
        if (!end) break;  // an unterminated last text ends the list
        std::string e(entry, static_cast<const char *>(end) - entry);
        pos += e.size() + 1;
        size_t eq = e.find('=');
        // pos has already moved past the entry, so skipping a malformed one still advances the
        // loop.
        if (eq == std::string::npos || eq == 0) continue;
        // Only the first '=' separates, so a value may contain more: "a=b=c" gives name "a" and
        // value "b=c".
        vars.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    return vars;
}

int BootEnvModel::store(const Vars &vars) {
    // The zero fill supplies each text's NUL and the empty text that ends the list; the loop below
    // writes neither.
    std::vector<uint8_t> s(kEnvSize, 0);
    size_t pos = 4;
    for (const auto &[n, v] : vars) {
        size_t len = n.size() + 1 + v.size() + 1;
        // The extra byte keeps room for the empty text that ends the list. Flash is written only
        // after the loop, so -ENOSPC leaves the stored environment as it was.
        if (pos + len + 1 > kEnvSize) return -ENOSPC;
        memcpy(&s[pos], n.data(), n.size());
        s[pos + n.size()] = '=';
        memcpy(&s[pos + n.size() + 1], v.data(), v.size());
        pos += len;
    }
    // Computed once all texts are in place, since it covers them and the zero padding up to the
    // sector's end.
    uint32_t crc = htole32(crc32(s.data() + 4, kEnvSize - 4));
    memcpy(s.data(), &crc, 4);
    int32_t r = flash_.write(flash_.env_sector(), kEnvSize, s.data());
    return r == static_cast<int32_t>(kEnvSize) ? 0 : (r < 0 ? r : -EIO);
}

// The first match wins if a name occurs twice. On -ENOENT *value is left alone, which the ioctl
// cases that ignore the result rely on: their string stays empty and host_ip() turns it into 0.
int BootEnvModel::get(const std::string &name, std::string *value) {
    for (const auto &[n, v] : load())
        if (n == name) {
            *value = v;
            return 0;
        }
    return -ENOENT;
}

// An empty value removes the variable. Removing a name that is not there still rewrites the sector
// and returns store()'s result.
int BootEnvModel::set(const std::string &name, const std::string &value) {
    if (!valid_name(name)) return -EINVAL;
    Vars vars = load();
    bool found = false;
    for (auto it = vars.begin(); it != vars.end(); ++it)
        if (it->first == name) {
            // erase() invalidates the iterator, so the loop has to stop right after it.
            if (value.empty()) vars.erase(it);
            else it->second = value;
            found = true;
            break;
        }
    if (!found && !value.empty()) vars.emplace_back(name, value);
    return store(vars);
}

long BootEnvModel::ioctl(unsigned cmd, unsigned long arg) {
    int rc;
    switch (cmd) {
    case IOCTL_GET_IP: {
        std::string ip, gw, mask;
        get("ipaddr", &ip);
        get("gatewayip", &gw);
        get("netmask", &mask);
        // A variable that is missing or is no address is reported as 0 in its field; the request
        // itself does not fail for it.
        BootEnvNet net{host_ip(ip), host_ip(gw), host_ip(mask)};
        return copy_out(arg, &net, sizeof net);
    }
    case IOCTL_SET_IP: {
        BootEnvNet net;
        if ((rc = copy_in(&net, arg, sizeof net)) != 0) return rc;
        Vars vars = load();
        // Changes or appends in the local list only. The three addresses then go out in a single
        // store(), so one that does not fit leaves all three unchanged.
        auto put = [&vars](const char *n, const std::string &v) {
            for (auto &e : vars)
                if (e.first == n) { e.second = v; return; }
            vars.emplace_back(n, v);
        };
        put("ipaddr", ip_text(net.ip));
        put("gatewayip", ip_text(net.gateway));
        put("netmask", ip_text(net.netmask));
        return store(vars);
    }
    case IOCTL_GET_MAC: {
        // The caller's area is 8 bytes: six of address, then two that stay zero.
        uint8_t mac[8] = {};
        std::string text;
        // A missing ethaddr and one that does not parse both end in -ENOENT.
        if (get("ethaddr", &text) != 0 || !parse_mac(text, mac)) return -ENOENT;
        return copy_out(arg, mac, sizeof mac);
    }
    case IOCTL_SET_MAC: {
        uint8_t mac[8];
        if ((rc = copy_in(mac, arg, sizeof mac)) != 0) return rc;
        char text[18];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        return set("ethaddr", text);
    }
    case IOCTL_GET_SERVERIP: {
        std::string text;
        get("serverip", &text);
        uint32_t ip = host_ip(text);
        return copy_out(arg, &ip, sizeof ip);
    }
    case IOCTL_SET_SERVERIP: {
        uint32_t ip;
        if ((rc = copy_in(&ip, arg, sizeof ip)) != 0) return rc;
        return set("serverip", ip_text(ip));
    }
    case IOCTL_GET_ENV: {
        auto var = std::make_unique<BootEnvVar>();
        if ((rc = copy_in(var.get(), arg, sizeof *var)) != 0) return rc;
        Vars vars = load();
        // Index -1 looks the variable up by the name the caller filled in. Any other index is a
        // position in the list, so a caller can count up from 0 until -ENOENT to see every
        // variable.
        if (var->index == -1) {
            // The comparison below reads name up to its NUL, so one must exist within the field.
            if (!valid_text(var->name, sizeof var->name)) return -EINVAL;
            std::string v;
            bool found = false;
            for (const auto &e : vars)
                if (e.first == var->name) { v = e.second; found = true; break; }
            if (!found) return -ENOENT;
            // A value longer than the field is cut to fit and still ends in a NUL.
            snprintf(var->value, sizeof var->value, "%s", v.c_str());
        } else {
            if (var->index < 0 || static_cast<size_t>(var->index) >= vars.size()) return -ENOENT;
            const auto &e = vars[static_cast<size_t>(var->index)];
            snprintf(var->name, sizeof var->name, "%s", e.first.c_str());
            snprintf(var->value, sizeof var->value, "%s", e.second.c_str());
        }
        return copy_out(arg, var.get(), sizeof *var);
    }
    case IOCTL_SET_ENV: {
        auto var = std::make_unique<BootEnvVar>();
        if ((rc = copy_in(var.get(), arg, sizeof *var)) != 0) return rc;
        if (!valid_text(var->name, sizeof var->name) || !valid_text(var->value, sizeof var->value)) return -EINVAL;
        return set(var->name, var->value);
    }
    case IOCTL_GET_SECTOR_SIZE: {
        FlashSectorSize r;
        if ((rc = copy_in(&r, arg, sizeof r)) != 0) return rc;
        int32_t sz = FlashModel::sector_size(r.offset);
        if (sz < 0) return sz;
        r.size = sz;
        return copy_out(arg, &r, sizeof r);
    }
    case IOCTL_GET_ENV_SECTOR: {
        int32_t off = static_cast<int32_t>(flash_.env_sector());
        return copy_out(arg, &off, sizeof off);
    }
    case IOCTL_READ_SECTOR:
    case IOCTL_WRITE_SECTOR: {
        FlashSectorIo io;
        if ((rc = copy_in(&io, arg, sizeof io)) != 0) return rc;
        // Both are signed; a negative size would otherwise become a huge vector length below.
        if (io.offset < 0 || io.size < 0) return -EINVAL;
        // bounded by the flash: at or past its end nothing moves
        int64_t n = std::min<int64_t>(io.size, io.offset >= static_cast<int32_t>(FlashModel::kSize)
                                                   ? 0 : FlashModel::kSize - io.offset);
        std::vector<uint8_t> data(static_cast<size_t>(n));
        int32_t moved;
        auto ubuf = reinterpret_cast<unsigned long>(io.buf);
        if (cmd == IOCTL_READ_SECTOR) {
            moved = flash_.read(io.offset, n, data.data());
            if (moved > 0 && (rc = copy_out(ubuf, data.data(), static_cast<size_t>(moved))) != 0) return rc;
        } else {
            // The caller's data is fetched in full before the flash is touched, so a bad buffer
            // changes nothing there.
            if (n > 0 && (rc = copy_in(data.data(), ubuf, static_cast<size_t>(n))) != 0) return rc;
            moved = flash_.write(io.offset, n, data.data());
        }
        if (moved < 0) return moved;
        // The caller learns the count really moved: a request for 4096 bytes starting 100 before
        // the flash's end is cut to 100.
        io.size = moved;
        return copy_out(arg, &io, sizeof io);
    }
    case IOCTL_GET_EMAC_REG: {
        // the Ethernet controller's identification register
        uint32_t id = 0x00010002u;
        return copy_out(arg, &id, BOOTENV_EMAC_REG_SIZE);
    }
    default:
        return -ENOTTY;
    }
}

namespace {
int env_open(struct inode *, struct file *) {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_env ? 0 : -ENODEV;
}
int env_release(struct inode *, struct file *) { return 0; }
// The model is checked again here because it may have been stopped since the file was opened.
int env_ioctl(struct inode *, struct file *, unsigned int cmd, unsigned long arg) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!g_env) return -ENODEV;
    return static_cast<int>(g_env->ioctl(cmd, arg));
}
const file_operations g_fops = {.ioctl = env_ioctl, .open = env_open, .release = env_release};
}  // namespace

// Everything is built in locals and moved to the globals only after registration succeeded, so a
// failing step frees it all and a later start can try again. A second start while one runs gives
// -EBUSY.
int bootenv_model_start(unsigned major, const char *image_path) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_env) return -EBUSY;
    auto flash = std::make_unique<FlashModel>();
    int rc = flash->open(image_path ? image_path : "flash.img");
    if (rc != 0) return rc;
    auto env = std::make_unique<BootEnvModel>(*flash);
    // an image without a valid environment gets the boot loader's defaults
    std::vector<uint8_t> s(BootEnvModel::kEnvSize);
    flash->read(FlashModel::kEnvSector, BootEnvModel::kEnvSize, s.data());
    uint32_t stored;
    memcpy(&stored, s.data(), 4);
    // The checksum is tested here directly because load() hides the difference: it returns the
    // defaults for an invalid sector without writing them.
    if (le32toh(stored) != crc32(s.data() + 4, BootEnvModel::kEnvSize - 4) &&
        (rc = env->store(BootEnvModel::defaults())) != 0)
        return rc;
    rc = register_chrdev(major, "bootenv", &g_fops);
    if (rc < 0) return rc;
    g_major = static_cast<unsigned>(rc);
    g_flash = std::move(flash);
    g_env = std::move(env);
    return 0;
}

void bootenv_model_stop() {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!g_env) return;
    // Teardown runs in reverse: the device goes first, then the environment, and last the flash it
    // was built on.
    unregister_chrdev(g_major, "bootenv");
    g_env.reset();
    g_flash.reset();
}

// Null unless started. The lock covers only fetching the pointer; the model stays owned here, and
// the pointer dangles after bootenv_model_stop().
BootEnvModel *bootenv_model() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_env.get();
}

FlashModel *flash_model() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_flash.get();
}

}  // namespace hw
