#ifndef KF_HOST_H
#define KF_HOST_H
/* Host side of the kernel facade: what the platform boundary, the board
 * image, the hardware models and tests use to drive the "kernel".
 * Module code never includes this file. */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- modules ---- */
typedef int (*kf_init_fn)(void);
typedef void (*kf_exit_fn)(void);
/* Runs the init function; returns its result (0 = loaded). */
int kf_module_load(const char *name, kf_init_fn init, kf_exit_fn exit_fn);
/* -EBUSY while one of the module's devices is open; 0 once unloaded. */
int kf_module_unload(const char *name);
#define KF_LOAD_MODULE(name) \
    kf_module_load(#name, kf_init_##name, kf_exit_##name)
#define KF_DECLARE_MODULE(name) \
    extern "C" int kf_init_##name(void); extern "C" void kf_exit_##name(void)

/* ---- character devices, as the platform boundary reaches them ----
 * Every call returns the driver's result in kernel convention (>= 0, or
 * a negative errno); the boundary turns it into -1/errno. */
typedef struct kf_devfile kf_devfile;
int     kf_dev_open(unsigned major, unsigned minor, unsigned flags, kf_devfile **out);
int     kf_dev_release(kf_devfile *f);
ssize_t kf_dev_read(kf_devfile *f, void *buf, size_t count);
ssize_t kf_dev_write(kf_devfile *f, const void *buf, size_t count);
long    kf_dev_ioctl(kf_devfile *f, unsigned int cmd, unsigned long arg);
int64_t kf_dev_llseek(kf_devfile *f, int64_t off, int whence);
/* Maps len bytes at page offset pgoff; *addr receives the user address. */
int     kf_dev_mmap(kf_devfile *f, void *hint, size_t len, int prot, int flags,
                    int64_t off, void **addr);
int     kf_dev_registered(unsigned major);

/* ---- proc files under /proc/driver, as the boundary reaches them ----
 * name: the path below /proc/driver/ ("relay_stat").  -ENOENT when no
 * module created it. */
typedef struct kf_procfile kf_procfile;
int     kf_proc_open(const char *name, unsigned flags, kf_procfile **out);
ssize_t kf_proc_read(kf_procfile *f, void *buf, size_t count);
ssize_t kf_proc_write(kf_procfile *f, const void *buf, size_t count);
int     kf_proc_release(kf_procfile *f);

#ifdef __cplusplus
}

/* ---- register windows (hardware models) ----
 * A model registers the physical window it answers; __ioremap and the
 * read/write accessors dispatch to it. */
namespace kf {
struct RegWindow {
    virtual ~RegWindow() = default;
    virtual uint32_t read(uint32_t off, unsigned width) = 0;
    virtual void write(uint32_t off, unsigned width, uint32_t value) = 0;
    /* Plain memory behind the window for /dev/mem mappings, or nullptr. */
    virtual uint8_t *plain() { return nullptr; }
};
}  // namespace kf

extern "C" {
int  kf_register_window(uint32_t phys, uint32_t size, kf::RegWindow *win);
void kf_unregister_window(uint32_t phys);
/* A model asserts its interrupt line: the handler runs now, or at the
 * unmask point when interrupts are masked. */
void kf_raise_irq(int irq);
}
#endif

#endif
