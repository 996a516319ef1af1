// Built against the facade's headers, as a module is.
#include <linux/errno.h>
#include <linux/fs.h>

#include "tests/unit/isdn/fake_framer.h"

extern "C" {
struct fake_framer fake_fr;
}

namespace {

constexpr unsigned kFramerMajor = 247, kGpioMajor = 245;

void put(char *buf, const uint8_t *src, unsigned n) {
    for (unsigned i = 0; i < n; ++i) buf[i] = static_cast<char>(src[i]);
}

// The oldest queued record into buf, or the driver's "nothing" of `none`
// bytes 0xFF.
template <typename Rec, unsigned N>
void take(char *buf, Rec (&ring)[N], unsigned &head, unsigned &count, unsigned none) {
    if (count == 0) {
        const uint8_t empty[2] = {0xFF, 0xFF};
        put(buf, empty, none);
        return;
    }
    const Rec &r = ring[head];
    put(buf, r.bytes, r.size);
    head = (head + 1) % N;
    --count;
}

// Queues a record, cut to its slot; 0, or -1 when the queue is full.
template <typename Rec, unsigned N>
int queue(Rec (&ring)[N], unsigned head, unsigned &count, const uint8_t *record, unsigned size) {
    if (count >= N) return -1;
    Rec &r = ring[(head + count) % N];
    r.size = size < sizeof r.bytes ? size : static_cast<unsigned>(sizeof r.bytes);
    for (unsigned i = 0; i < r.size; ++i) r.bytes[i] = record[i];
    ++count;
    return 0;
}

// A written frame record (header and frame) kept whole; -EINVAL for one
// longer than the driver's slot, which it refuses.
template <typename Rec, unsigned N>
int keep(const char *buf, Rec (&out)[N], unsigned &n, unsigned slot) {
    const uint8_t hi = static_cast<uint8_t>(buf[0]), lo = static_cast<uint8_t>(buf[1]);
    const unsigned len = hi ? hi * 256u + lo : lo;
    if (len > slot) return -EINVAL;
    if (n < N) {
        Rec &r = out[n++];
        r.size = PEB_TX_HDR_SIZE + len;
        for (unsigned i = 0; i < r.size; ++i) r.bytes[i] = static_cast<uint8_t>(buf[i]);
    }
    return 0;
}

int f_open(struct inode *, struct file *) { return 0; }
int f_release(struct inode *, struct file *) { return 0; }

ssize_t fr_read(struct file *, char *buf, size_t count, loff_t *) {
    if (fake_fr.nreads < FAKE_LOG_MAX) {
        fake_fr.read_after[fake_fr.nreads] = fake_fr.nwrites;
        fake_fr.reads[fake_fr.nreads++] = static_cast<uint8_t>(count);
    }
    if (fake_fr.fail) return fake_fr.fail;
    uint8_t one;
    switch (count) {
    case 242:
        if (fake_fr.prim_count == 0) {
            one = 0xFF;
            put(buf, &one, 1);
        } else {
            const uint8_t ind[3] = {0, fake_fr.prims[fake_fr.prim_head], 0};
            fake_fr.prim_head = (fake_fr.prim_head + 1) % 64;
            --fake_fr.prim_count;
            put(buf, ind, 3);
        }
        return 0;
    case 241:
        ++fake_fr.dch_reads;
        take(buf, fake_fr.dch_in, fake_fr.dch_in_head, fake_fr.dch_in_count, 1);
        return 0;
    case 244:
        ++fake_fr.bch_reads;
        if (fake_fr.bch_read_fail) return fake_fr.bch_read_fail;
        take(buf, fake_fr.bch_in, fake_fr.bch_in_head, fake_fr.bch_in_count, 2);
        return 0;
    case 243: put(buf, &fake_fr.state, 1); return 0;
    case 246: put(buf, &fake_fr.led_status, 1); return 0;
    default:
        if (count < 241) put(buf, &fake_fr.regs[count], 1);
        return 0;
    }
}

ssize_t fr_write(struct file *, const char *buf, size_t count, loff_t *) {
    if (fake_fr.fail) return fake_fr.fail;
    if (fake_fr.nwrites < FAKE_LOG_MAX) {
        uint8_t *w = fake_fr.writes[fake_fr.nwrites++];
        w[0] = static_cast<uint8_t>(count);
        w[1] = static_cast<uint8_t>(buf[0]);
        w[2] = count == 246 ? static_cast<uint8_t>(buf[1]) : 0;
    }
    if (count == 241) {
        if (fake_fr.dch_write_fail) return fake_fr.dch_write_fail;
        return keep(buf, fake_fr.dch_out, fake_fr.ndch_out, PEB_DCH_BUF_SIZE);
    }
    if (count == 243) return keep(buf, fake_fr.bch_out, fake_fr.nbch_out, PEB_BCH_BUF_SIZE);
    return 0;
}

int fr_ioctl(struct inode *, struct file *, unsigned, unsigned long) { return 0; }

ssize_t gp_read(struct file *, char *buf, size_t, loff_t *) {
    if (fake_fr.fail) return fake_fr.fail;
    const uint32_t v = fake_fr.gpio_input;
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    put(buf, b, 4);
    return 0;
}

int gp_ioctl(struct inode *, struct file *, unsigned cmd, unsigned long) {
    if (fake_fr.fail) return static_cast<int>(fake_fr.fail);
    if (fake_fr.ngpio < FAKE_LOG_MAX) fake_fr.gpio[fake_fr.ngpio++] = cmd;
    return 0;
}

const struct file_operations fr_fops = {
    .read = fr_read, .write = fr_write, .ioctl = fr_ioctl, .open = f_open, .release = f_release};
const struct file_operations gp_fops = {.read = gp_read, .ioctl = gp_ioctl, .open = f_open, .release = f_release};

}  // namespace

extern "C" int fake_framer_register(void) {
    int rc = register_chrdev(kFramerMajor, "framerdrv", &fr_fops);
    if (rc < 0) return rc;
    rc = register_chrdev(kGpioMajor, "devgpio", &gp_fops);
    if (rc < 0) {
        unregister_chrdev(kFramerMajor, "framerdrv");
        return rc;
    }
    return 0;
}

extern "C" void fake_framer_unregister(void) {
    unregister_chrdev(kGpioMajor, "devgpio");
    unregister_chrdev(kFramerMajor, "framerdrv");
}

extern "C" void fake_framer_push_prim(uint8_t primitive) {
    if (fake_fr.prim_count >= 64) return;
    fake_fr.prims[(fake_fr.prim_head + fake_fr.prim_count) % 64] = primitive;
    ++fake_fr.prim_count;
}

extern "C" int fake_framer_push_dch(const uint8_t *record, unsigned size) {
    return queue(fake_fr.dch_in, fake_fr.dch_in_head, fake_fr.dch_in_count, record, size);
}

extern "C" int fake_framer_push_bch(const uint8_t *record, unsigned size) {
    return queue(fake_fr.bch_in, fake_fr.bch_in_head, fake_fr.bch_in_count, record, size);
}
