// isdn_nt: libpri on the far end of the board's E1 line (README.md).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "peers/isdn_nt/peer.h"
#include "peers/isdn_nt/words.h"

namespace {

const char kUsage[] =
    "usage: isdn_nt (--line-fd N | --listen PATH) [--ctl-fd N] [--clock virtual|real]\n"
    "               [--side network|user] [--pcap FILE] [--verbose]\n";

int usage(const char *why) {
    fprintf(stderr, "isdn_nt: %s\n%s", why, kUsage);
    return 2;
}

bool fd_arg(const char *s, int *fd) {
    long n;
    if (!isdn_nt::parse_num(s, 0, 1 << 20, &n)) return false;
    *fd = int(n);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    isdn_nt::Options o;
    std::string clock = "real", side = "network";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) return usage((a + " needs a value").c_str());
        const char *v = argv[++i];
        if (a == "--line-fd") {
            if (!fd_arg(v, &o.line_fd)) return usage("--line-fd: not a descriptor");
        } else if (a == "--ctl-fd") {
            if (!fd_arg(v, &o.ctl_fd)) return usage("--ctl-fd: not a descriptor");
        } else if (a == "--listen") {
            o.listen = v;
        } else if (a == "--clock") {
            clock = v;
        } else if (a == "--side") {
            side = v;
        } else if (a == "--pcap") {
            o.pcap = v;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if ((o.line_fd >= 0) == !o.listen.empty()) return usage("give one of --line-fd and --listen");
    if (clock != "virtual" && clock != "real") return usage("--clock is virtual or real");
    if (side != "network" && side != "user") return usage("--side is network or user");
    o.virtual_clock = clock == "virtual";
    o.network = side == "network";
    if (o.virtual_clock && o.ctl_fd < 0) return usage("--clock virtual needs --ctl-fd");
    isdn_nt::Peer peer(o);
    return peer.run();
}
