// Board boot: what the board's kernel and boot scripts do before trunkgw
// starts, done in the host process.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pal/pal.h"
#include "platform/hw/bootenv_model.h"
#include "platform/kernel/kf_host.h"

#if TG_HAVE_FRAMERDRV
KF_DECLARE_MODULE(framerdrv);
#endif
#if TG_HAVE_NETRELAY
KF_DECLARE_MODULE(netrelay);
#endif

extern "C" int __real_main(int argc, char **argv);

namespace {
[[maybe_unused]] void load(const char *name, int rc) {
    fprintf(stderr, "board: module %s %s (%d)\n", name, rc == 0 ? "loaded" : "failed", rc);
}
}  // namespace

extern "C" int __wrap_main(int argc, char **argv) {
    // The launcher runs the image inside the board's network namespace and
    // says so; only then may the program change interfaces and routes.
    const char *ns = getenv("TG_BOARD_NETNS");
    if (ns && strcmp(ns, "1") == 0 && pal_mark_board_netns() != 0)
        fprintf(stderr, "board: cannot mark the board network namespace\n");
    fprintf(stderr, "board: root %s\n", pal_board_root());
    // The boot loader's flash and environment, kept in the board root.
    int rc = hw::bootenv_model_start(PAL_MAJOR_BOOTENV, "flash.img");
    if (rc != 0) fprintf(stderr, "board: no /dev/bootenv (%d)\n", rc);
#if TG_HAVE_FRAMERDRV
    load("framerdrv", KF_LOAD_MODULE(framerdrv));
#endif
#if TG_HAVE_NETRELAY
    load("netrelay", KF_LOAD_MODULE(netrelay));
#endif
    // trunkgw takes no arguments: the board's init starts it bare.
    char name[] = "trunkgw";
    char *args[] = {name, nullptr};
    (void)argc;
    (void)argv;
    return __real_main(1, args);
}
