#ifndef KF_LINUX_MODULE_H
#define KF_LINUX_MODULE_H
/* Kernel facade: module entry points.
 *
 * Several modules live in one host process, so module_init/module_exit
 * name their entry points after KBUILD_MODNAME (set by the build):
 * kf_init_<name> and kf_exit_<name>.  The host loads a module with
 * KF_LOAD_MODULE(name) (see kf_host.h).  No static constructor is used. */
#include <linux/types.h>

#ifndef KBUILD_MODNAME
#error "KBUILD_MODNAME must be defined for module code"
#endif

#define KF_CAT_(a, b) a##b
#define KF_CAT(a, b) KF_CAT_(a, b)

#define THIS_MODULE ((struct module *)0)
#define MODULE_LICENSE(x)
#define MODULE_AUTHOR(x)
#define MODULE_DESCRIPTION(x)
#define EXPORT_SYMBOL(x)

#define module_init(fn) \
    extern "C" int KF_CAT(kf_init_, KBUILD_MODNAME)(void); \
    extern "C" int KF_CAT(kf_init_, KBUILD_MODNAME)(void) { return fn(); }
#define module_exit(fn) \
    extern "C" void KF_CAT(kf_exit_, KBUILD_MODNAME)(void); \
    extern "C" void KF_CAT(kf_exit_, KBUILD_MODNAME)(void) { fn(); }

#endif
