#ifndef TESTS_SUPPORT_LINK_NETNS_H
#define TESTS_SUPPORT_LINK_NETNS_H
// A network of the controller link's own for one test case: the calling
// thread moves into a fresh network namespace (as root by unshare; else
// into an unprivileged user namespace first, once per process), marked as
// the board's for the platform's guard, where lo is up with
//   192.0.2.1  the board,  192.0.2.2  the main control board,
//   192.0.2.3  another board,
// and the multicast range 224.0.0.0/4 is routed on lo.  Fixed ports never
// meet another case's, and nothing reaches the host's network.  Threads
// the case starts afterwards inherit the namespace.
//
//   void SetUp() override { TG_ENTER_LINK_NETNS(); ... }
#include <stdint.h>

#include <string>

namespace tg_test {

constexpr uint32_t kLinkBoardIp = 0xC0000201u;  // host order
constexpr uint32_t kLinkHcumIp = 0xC0000202u;
constexpr uint32_t kLinkPeerIp = 0xC0000203u;

// "" once inside, else why not (the caller skips with it).
std::string enter_link_netns();

}  // namespace tg_test

#define TG_ENTER_LINK_NETNS()                                        \
    do {                                                             \
        std::string tg_why_ = tg_test::enter_link_netns();           \
        if (!tg_why_.empty()) GTEST_SKIP() << tg_why_;               \
    } while (0)

#endif
