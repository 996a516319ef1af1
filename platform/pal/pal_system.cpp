// system() and popen(): the host's shell never runs a board command.  Only
// commands whose first words match a registered prefix run, by the
// registered handler; everything else is refused and logged (the command
// name only: arguments may carry secrets).  The installer's two fixed
// commands are built in (pal_sandbox.cpp); a registration replaces them.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "pal/pal.h"
#include "pal_internal.h"

namespace {
struct Command {
    std::string prefix;
    pal_system_fn fn;
};
std::mutex g_lock;  // guards g_cmds and g_builtins
std::vector<Command> g_cmds;
bool g_builtins = false;

// Puts the built-in commands first, once, so a registration replaces them.
void builtins_locked() {
    if (g_builtins) return;
    g_builtins = true;
    for (const pal::BuiltinCommand &b : pal::kBuiltinCommands) g_cmds.push_back({b.text, b.fn});
}

const char *skip_space(const char *c) {
    while (*c && isspace(static_cast<unsigned char>(*c))) ++c;
    return c;
}

// The handler of the longest prefix that begins the command at a word end.
pal_system_fn find(const char *cmd) {
    std::lock_guard<std::mutex> lk(g_lock);
    builtins_locked();
    pal_system_fn best = nullptr;
    size_t best_len = 0;
    for (const Command &c : g_cmds) {
        size_t n = c.prefix.size();
        if (n < best_len || strncmp(cmd, c.prefix.c_str(), n) != 0) continue;
        if (cmd[n] != '\0' && !isspace(static_cast<unsigned char>(cmd[n]))) continue;
        best = c.fn;
        best_len = n;
    }
    return best;
}

void log_refusal(const char *call, const char *cmd) {
    size_t n = 0;
    while (cmd[n] && !isspace(static_cast<unsigned char>(cmd[n])) && n < 64) ++n;
    pal_log("%s: \"%.*s\" refused: not a board command", call, static_cast<int>(n), cmd);
}
}  // namespace

extern "C" int pal_register_system_command(const char *prefix, pal_system_fn fn) {
    if (!prefix || !fn) {
        errno = EINVAL;
        return -1;
    }
    const char *p = skip_space(prefix);
    if (!*p) {
        errno = EINVAL;
        return -1;
    }
    std::string key(p);
    while (!key.empty() && isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    std::lock_guard<std::mutex> lk(g_lock);
    builtins_locked();
    for (Command &c : g_cmds)
        if (c.prefix == key) {
            c.fn = fn;
            return 0;
        }
    g_cmds.push_back({key, fn});
    return 0;
}

namespace pal {
// Back to the start: only the installer's fixed commands, added again on
// the next use.
void system_commands_clear() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_cmds.clear();
    g_builtins = false;
}
}  // namespace pal

extern "C" int __wrap_system(const char *command) {
    if (!command) return 0;  // no shell here
    const char *cmd = skip_space(command);
    pal_system_fn fn = find(cmd);
    if (!fn) {
        log_refusal("system", cmd);
        errno = EPERM;
        return -1;
    }
    return fn(cmd);
}

extern "C" FILE *__wrap_popen(const char *command, const char *) {
    log_refusal("popen", command ? skip_space(command) : "");
    errno = EPERM;
    return nullptr;
}

// Calls that would change the host itself, whatever namespace the process
// is in: refused and logged.  The board restarts through its watchdog.
extern "C" int __wrap_reboot(int) {
    pal_log("reboot: refused on the host");
    errno = EPERM;
    return -1;
}
extern "C" int __wrap_sethostname(const char *, size_t) {
    pal_log("sethostname: refused on the host");
    errno = EPERM;
    return -1;
}
extern "C" int __wrap_mount(const char *, const char *target, const char *, unsigned long, const void *) {
    pal_log("mount %s: refused on the host", target ? target : "");
    errno = EPERM;
    return -1;
}
extern "C" int __wrap_umount(const char *target) {
    pal_log("umount %s: refused on the host", target ? target : "");
    errno = EPERM;
    return -1;
}
extern "C" int __wrap_umount2(const char *target, int) { return __wrap_umount(target); }
