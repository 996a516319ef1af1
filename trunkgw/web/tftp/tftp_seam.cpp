// Stands in for the TFTP client until it is built: no transfer opens, so a
// TFTP download fails each attempt at its start.  Replace this file (and
// keep tftp.h) with the client itself.
#include "web/tftp/tftp.h"

#include <errno.h>

extern "C" TftpHandle *TftpOpen(uint32_t, const char *) {
    errno = ENOSYS;
    return nullptr;
}
extern "C" int TftpReadWithCRC(TftpHandle *, uint8_t *, int) { return 0; }
extern "C" int TftpUpgradeOK(TftpHandle *) { return 0; }
extern "C" void TftpClose(TftpHandle *) {}
