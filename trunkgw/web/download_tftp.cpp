// The TFTP download thread, started by the gateway core when the main
// control board orders an upgrade: up to ten attempts 30 s apart, each
// fetching the whole image anew; a completed transfer is installed, the
// upgrade order cleared and the board restarted.  Only a transfer that
// reached its last block counts: a failed one is aborted, never installed
// (a non-image name, which would be "installed" by deletion, would
// otherwise pass as a success).
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "console/console_reset.h"
#include "main/gw_board.h"
#include "services/config_keys.h"
#include "services/print_lines.h"
#include "web/download.h"
#include "web/merge/merge.h"
#include "web/tftp/tftp.h"
#include "web/upgrade_order.h"
#include "web/web_globals.h"
#include "web/web_sleep.h"

namespace {

constexpr int kAttempts = 10;
constexpr int kRetrySeconds = 30;

// The local name of a requested file: "QZ%s____,rom" (a comma before rom).
bool local_name(const char *file, char *out, size_t size) {
    return snprintf(out, size, "QZ%s____,rom", file) < static_cast<int>(size);
}

}  // namespace

extern "C" int _DownloadImageToFlashWithCRC(const char *server, const char *file) {
    char local[sizeof acUpgradeFileName];
    if (!server || !file || !local_name(file, local, sizeof local) || !_DownloadInitialize(local)) return 0;
    TftpHandle *h = TftpOpen(inet_addr(server), file);
    if (!h) {
        mt_printf("Error opening TFTP connection\r\n");
        return _DownloadAbort();
    }
    int result = 0;
    while (g_bDownloading.load()) {
        int n = TftpReadWithCRC(h, g_poData, DOWNLOAD_TFTP_BLOCK);
        if (n <= 0) {
            result = h->iState == TFTP_STATE_LAST_BLOCK ? _DownloadTerminate() : _DownloadAbort();
            break;
        }
        // each block reaches the file at once; one that cannot ends the attempt
        if (_DownloadProcessChunk(static_cast<uint32_t>(n), 1) == 0) {
            result = _DownloadAbort();
            break;
        }
    }
    if (result == 1) TftpUpgradeOK(h);
    TftpClose(h);
    return result;
}

extern "C" void *_RomDownFromHcup(void *) {
    std::string server = upgrade::HcupServer(), file = FTP_ROM_FILENAME;
    if (upgrade::Config(cfgkey::UPGR_MODE) == "FIXED") {
        std::string serv = upgrade::Config(cfgkey::UPGR_SERV), name = upgrade::Config(cfgkey::UPGR_FILENAME);
        if (!serv.empty()) {
            server = serv;
            if (!name.empty()) file = name;
        }
    } else {
        mt_printf(">>> Start : _RomdDownFromHcup \r\n");
    }
    mt_printf("from [HCUP Address is %s] start!! \r\n", server.c_str());

    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        printf("TFTP: call _DownloadImageToFlashWithCRC... \n");
        int r = _DownloadImageToFlashWithCRC(server.c_str(), file.c_str());
        printf("TFTP: _DownloadImageToFlashWithCRC=%d \n", r);
        fflush(stdout);
        if (r == -2) {
            printf("TFTP: Invalid revision error! \n");
            g_bDownloading.store(0);
            WatchdogEnable();
            return nullptr;
        }
        if (r == 1) {
            upgrade::ClearOrder();
            g_bDownloading.store(0);
            mt_printf(" Download complete!! %s \r\n", server.c_str());
            Secsleep(1);
            WatchdogEnable();
            reset_gw("Download complete!!");
        }
        if (attempt < kAttempts) Secsleep(kRetrySeconds);
    }

    char local[sizeof acUpgradeFileName];
    struct stat st;
    if (local_name(file.c_str(), local, sizeof local) &&
        snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "/home/%s", local) < static_cast<int>(sizeof acUpgradeFileName) &&
        lstat(acUpgradeFileName, &st) == 0 && _IsValidAppImage() == 1) {
        upgrade::ClearOrder();
        web_sleep_us(10);
        WatchdogEnable();
        reset_gw("_RomDownFromHcup 01");
    }
    acUpgradeFileName[0] = '\0';
    WatchdogEnable();
    return nullptr;
}
