#ifndef TESTS_UNIT_WEB_TFTP_DOUBLE_H
#define TESTS_UNIT_WEB_TFTP_DOUBLE_H
// A scripted TFTP client in place of web/tftp/tftp.h: each TftpOpen takes
// the next transfer of the script (an open beyond it fails), each read the
// next block, and the end of the blocks leaves the handle in the script's
// final state.  It records the opens (with the virtual time of each).
#include <stdint.h>

#include <string>
#include <vector>

#include "web/tftp/tftp.h"

namespace tftp_test {

struct Transfer {
    bool opens = true;
    std::vector<std::string> blocks;
    int end_state = TFTP_STATE_LAST_BLOCK;
    bool hold = false;  // the first read waits until Release()
};
struct Open {
    uint32_t addr;
    std::string file;
    uint64_t at_us;  // web_test::g_slept_us when it came
};

void Script(std::vector<Transfer> transfers);
// An image in 512-byte blocks (the last one shorter, maybe empty).
std::vector<std::string> Blocks(const std::string &data);
std::vector<Open> Opens();
int UpgradeOks();
int Closes();
// Waits (bounded) until a held read has started; then lets it go on.
bool WaitHeld();
void Release();

}  // namespace tftp_test
#endif
