// The download state and the web upload.  A web upload gathers pieces in
// the buffer and writes the local file in 64 KiB blocks; a TFTP download
// writes each block as it comes (download_tftp.cpp).  Every ending closes
// and deletes the local file, frees the buffer and clears g_bDownloading,
// so the service loop and the ISDN threads resume; only a download that
// completed is installed, every other one is aborted.
//
// Pieces of a web upload belong to the upload that started the download:
// the first piece records the web server's id of that upload
// (HttpCurrentUploadId), and a piece with another id is refused without
// touching the download.  The hardware watchdog, disabled at the start, is
// enabled again when a web download ends.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "main/gw_board.h"
#include "services/print_lines.h"
#include "web/download.h"
#include "web/http/http.h"
#include "web/merge/merge.h"
#include "web/web_globals.h"
#include "web/web_sleep.h"

int32_t g_iRawFlashFd = -1;
char acUpgradeFileName[256];
uint8_t *g_poDownloadBuffer;
uint8_t *g_poData;
uint32_t g_dwBytesReadIntoBuffer;
uint32_t g_dwTotalBytesRead;
uint32_t iTest;
uint8_t g_bInvalidDownFile;
uint8_t g_bLastDownloadStatus;

namespace {

constexpr uint32_t kClosePause = 100;  // after the flush, before the close (µs)

enum class WebKind : int { None, Firmware, Prompt };
// The web upload that owns the running download (None: none does).
std::atomic<WebKind> g_webKind{WebKind::None};
std::atomic<uint32_t> g_webOwner{0};

bool exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

void reset_counters() {
    g_dwBytesReadIntoBuffer = 0;
    g_dwTotalBytesRead = 0;
    iTest = 0;
    g_poData = g_poDownloadBuffer;
}

// Back to idle: no file, no buffer, flag clear.
void clear_state() {
    free(g_poDownloadBuffer);
    g_poDownloadBuffer = nullptr;
    g_poData = nullptr;
    g_iRawFlashFd = -1;
    acUpgradeFileName[0] = '\0';
    g_bInvalidDownFile = 0;
    g_bDownloading.store(0);
}

void flush_close() {
    if (g_iRawFlashFd < 0) return;
    fsync(g_iRawFlashFd);
    web_sleep_us(kClosePause);
    MergeFileClose(g_iRawFlashFd);
    g_iRawFlashFd = -1;
}

// Creates the local file and the buffer; false (state idle again) when
// either cannot be had.  The caller holds the flag.
bool open_local(const char *path) {
    snprintf(acUpgradeFileName, sizeof acUpgradeFileName, "%s", path);
    if (exists(path)) MergeFileRemove(path);
    g_iRawFlashFd = MergeFileOpen(path, O_CREAT | O_RDWR | O_TRUNC);
    if (g_iRawFlashFd < 0) {
        clear_state();
        return false;
    }
    g_poDownloadBuffer = static_cast<uint8_t *>(malloc(DOWNLOAD_BUFFER_SIZE));
    if (!g_poDownloadBuffer) {
        MergeFileClose(g_iRawFlashFd);
        MergeFileRemove(path);
        clear_state();
        return false;
    }
    reset_counters();
    return true;
}

// A firmware download of the file name into the local path.
int start_firmware(const char *name, const char *local) {
    if (!name || strchr(name, '/')) return 0;
    if (g_bDownloading.exchange(1) != 0) return 0;
    if (g_iRawFlashFd >= 0) {  // a file left open by a path that keeps its own
        g_bDownloading.store(0);
        return 0;
    }
    char mask[16];
    snprintf(mask, sizeof mask, "??%s*", FTP_ROM_FILENAME);
    if (_HttpFileNameCompare(name, mask))
        _HttpMaskFileDelete(mask);
    else
        g_bInvalidDownFile = 1;
    mt_printf("Compared File Name [%d][%s][%s]\r\n", g_bInvalidDownFile, name, mask);
    if (!open_local(local)) return 0;
    WatchdogDisable();
    mt_printf("File Open Sucess for upgrading [%s]\r\n", acUpgradeFileName);
    return 1;
}

bool owned_by(uint32_t id) { return g_webKind.load() != WebKind::None && g_webOwner.load() == id; }

// A web download ended, whatever the outcome.
void web_ended() {
    g_webKind.store(WebKind::None);
    WatchdogEnable();
}

}  // namespace

extern "C" void _UpgradeInit(void) { HttpFileUploadRegister(_UploadCallback); }

extern "C" int _DownloadInitialize(const char *name) {
    if (!name) return 0;
    char local[sizeof acUpgradeFileName];
    if (snprintf(local, sizeof local, "%s/%s", "/home", name) >= static_cast<int>(sizeof local)) return 0;
    return start_firmware(name, local);
}

extern "C" int _DownloadProcessChunk(uint32_t n, int last) {
    g_dwBytesReadIntoBuffer += n;
    g_dwTotalBytesRead += n;
    g_poData += n;
    if (g_dwTotalBytesRead == 0) return 0;
    if (!last && g_dwBytesReadIntoBuffer < DOWNLOAD_BLOCK) return static_cast<int>(n);
    uint32_t w = last ? g_dwBytesReadIntoBuffer : DOWNLOAD_BLOCK;
    if (w == 0 || MergeFileWrite(g_iRawFlashFd, static_cast<int>(w), g_poDownloadBuffer) != static_cast<int>(w))
        return 0;
    g_dwBytesReadIntoBuffer -= w;
    memmove(g_poDownloadBuffer, g_poDownloadBuffer + w, g_dwBytesReadIntoBuffer);
    g_poData = g_poDownloadBuffer + g_dwBytesReadIntoBuffer;
    iTest += w;
    mt_printf("Download File [%d] Write[%d] \r\n", static_cast<int>(iTest), static_cast<int>(w));
    return static_cast<int>(w);
}

extern "C" int _DownloadTerminate(void) {
    if (!g_bDownloading.load() || !acUpgradeFileName[0]) return 0;
    flush_close();
    free(g_poDownloadBuffer);
    g_poDownloadBuffer = nullptr;
    int result;
    if (g_bInvalidDownFile) {
        MergeFileRemove(acUpgradeFileName);
        result = 1;
    } else {
        result = DeMergeFile("/home/http", acUpgradeFileName, 1);
    }
    clear_state();
    return result;
}

extern "C" int _DownloadAbort(void) {
    if (g_iRawFlashFd >= 0) MergeFileClose(g_iRawFlashFd);
    if (acUpgradeFileName[0] && exists(acUpgradeFileName)) MergeFileRemove(acUpgradeFileName);
    clear_state();
    return 0;
}

extern "C" int _NormalFileDownloadInit(const char *name) {
    if (!name || strchr(name, '/')) return 0;
    if (g_bDownloading.exchange(1) != 0) return 0;
    if (!open_local(DOWNLOAD_PROMPT_FILE)) return 0;
    g_bInvalidDownFile = 1;
    WatchdogDisable();
    mt_printf("Normal File Open Sucess for upgrading [%s]\r\n", acUpgradeFileName);
    return 1;
}

extern "C" int _NormalFileDownTerminate(int complete, int set) {
    flush_close();
    free(g_poDownloadBuffer);
    g_poDownloadBuffer = nullptr;
    int result = complete ? VSFPromptProcess(set, acUpgradeFileName) : 0;
    if (exists(acUpgradeFileName)) MergeFileRemove(acUpgradeFileName);
    clear_state();
    return result;
}

extern "C" int _UploadCallback(int type, int set, const char *name, int flags, const uint8_t *data, int length) {
    const uint32_t id = HttpCurrentUploadId();
    const bool prompt = type == 1;
    if (flags & HTTP_UPLOAD_ABORT) {
        // the connection went away mid-file
        if (owned_by(id)) {
            if (g_webKind.load() == WebKind::Prompt)
                _NormalFileDownTerminate(0, set);
            else
                _DownloadAbort();
            web_ended();
        }
        return 0;
    }
    if (!name) {
        mt_printf("pchFilename is NULL\r\n");
        return -1;
    }
    if (!data) {
        mt_printf("poData is NULL\r\n");
        return -1;
    }
    const bool last = flags & HTTP_UPLOAD_LAST;
    if ((flags & HTTP_UPLOAD_FIRST) && !g_bDownloading.load()) {
        int started;
        if (prompt) {
            mt_printf("Normal Download Start %s \r\n", name);
            started = _NormalFileDownloadInit(name);
        } else {
            char file[128];
            _HttpGetFileName(name, file);
            mt_printf("Romfile Download Start %s \r\n", file);
            started = start_firmware(file, DOWNLOAD_WEB_FILE);
        }
        if (started) {
            g_webOwner.store(id);
            g_webKind.store(prompt ? WebKind::Prompt : WebKind::Firmware);
        }
    }
    if (!owned_by(id)) return 0;
    const bool owner_prompt = g_webKind.load() == WebKind::Prompt;

    int result = 0;
    if (length > 0 && static_cast<uint32_t>(length) <= DOWNLOAD_BUFFER_SIZE - g_dwBytesReadIntoBuffer) {
        memcpy(g_poData, data, static_cast<size_t>(length));
        result = _DownloadProcessChunk(static_cast<uint32_t>(length), last);
    }
    if (last && result) {
        mt_printf("Download Result is Success [%d] \r\n", g_bInvalidDownFile);
        g_bLastDownloadStatus = 1;
        if (owner_prompt) {
            result = _NormalFileDownTerminate(1, set);
        } else {
            printf("Start _DownloadTerminate... \n");
            result = _DownloadTerminate();
            printf("return _DownloadTerminate=%d \n", result);
        }
        web_ended();
        return result;
    }
    if (!result) {
        mt_printf("Download Result is Fail [%d] \r\n", last ? 1 : 0);
        g_bLastDownloadStatus = 0;
        if (owner_prompt)
            _NormalFileDownTerminate(0, set);
        else
            _DownloadAbort();
        web_ended();
        return 0;
    }
    return result;
}

extern "C" int _IsValidAppImage(void) { return DeMergeFile("/home/http", acUpgradeFileName, 1); }

extern "C" void Secsleep(int seconds) {
    // one pause, so a test's hook can tell the waits between attempts
    if (seconds > 0) web_sleep_us(static_cast<uint32_t>(seconds) * 1000000u);
}
