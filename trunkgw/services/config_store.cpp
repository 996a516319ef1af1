// Configuration store.
//
// The current set lives in a RAM image, a copy of the first bytes of the
// current file (header and the whole record list), grown in 256-byte
// steps.  ConfigCommit writes the whole 8192-byte image into the file that
// is not current, with the next sequence number, so a power failure during
// the write always leaves the previous set intact in the other file.  At
// load the newest valid file wins and a damaged one is repaired from it.
// Files can change between commits (removed, cut, grown, replaced), so a
// commit looks at both again first and writes the one a load would not
// take.
//
// Nothing read from a file is trusted: a file counts as valid only when it
// is exactly 8192 bytes, its CRC and sequence number are right and its
// record list is well formed inside the image, so every later walk stays
// inside the image.  All state is guarded by the recursive g_mtxConfig;
// the only lock taken under it is print driver 0's, for the diagnostics.
#include "services/config_store.h"

#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <new>

#include "services/print_lines.h"
#include "services/table256.h"

namespace {

static_assert(sizeof(ConfigEntry) == 4 && offsetof(ConfigEntry, value_len) == 1 && offsetof(ConfigEntry, reserved) == 2);
static_assert(sizeof(ConfigFile) == CONFIG_FILE_SIZE && offsetof(ConfigFile, seq) == 2 && offsetof(ConfigFile, list) == 4);

constexpr const char *kPath[3] = {nullptr, "/home/config1", "/home/config2"};
constexpr char kNewFileText[] = "new_config\n";
constexpr int kRecMax = 100;   // name or value length with its NUL

constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

uint16_t GetLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void PutLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

extern "C" {
const uint16_t awEccCrc16Table[256] = {
    TABLE256(kCrcTable)
};

uint16_t EccCrc16(uint16_t init, const void *data, uint32_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint16_t crc = init;
    for (uint32_t i = 0; i < len; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ awEccCrc16Table[(crc ^ p[i]) & 0xFF]);
    return crc;
}
}

// Memory state, guarded by g_mtxConfig.
std::recursive_mutex g_mtxConfig;
uint8_t *g_pcfConfig = nullptr;
uint16_t g_wConfigBufferLength = 0;
int g_iWhichFpLoaded = 1;
uint8_t g_bChanged = 0;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

enum class Walk { kEnd, kNeedMore, kMalformed };

// Walks the record list of `img` (`len` bytes of an image of at most 8192).
// kEnd with *end at the end byte; kNeedMore when the list goes on past
// `len`; kMalformed when it cannot be a list this store wrote.
Walk WalkList(const uint8_t *img, size_t len, size_t *end, int *count = nullptr) {
    size_t o = 4;
    int n = 0;
    for (;;) {
        if (o >= CONFIG_FILE_SIZE) return Walk::kMalformed;
        if (o >= len) return Walk::kNeedMore;
        size_t nl = img[o];
        if (nl == 0) {
            *end = o;
            if (count) *count = n;
            return Walk::kEnd;
        }
        if (o + 4 > len) return o + 4 > CONFIG_FILE_SIZE ? Walk::kMalformed : Walk::kNeedMore;
        size_t vl = img[o + 1];
        if (nl > kRecMax || vl < 2 || vl > kRecMax) return Walk::kMalformed;
        size_t next = o + 4 + nl + vl;
        if (next > CONFIG_FILE_SIZE) return Walk::kMalformed;
        if (next > len) return Walk::kNeedMore;
        const uint8_t *name = img + o + 4;
        const uint8_t *value = name + nl;
        if (memchr(name, 0, nl) != name + nl - 1 || memchr(value, 0, vl) != value + vl - 1)
            return Walk::kMalformed;
        o = next;
        ++n;
    }
}

// Image length that holds the list up to its end byte plus a record header.
size_t ImageLength(size_t end) {
    size_t need = end + 4;
    size_t len = (need + CONFIG_BLOCK - 1) / CONFIG_BLOCK * CONFIG_BLOCK;
    if (len < CONFIG_BLOCK) len = CONFIG_BLOCK;
    return len > CONFIG_FILE_SIZE ? CONFIG_FILE_SIZE : len;
}

bool ImageEnd(size_t *end) {
    return g_pcfConfig && WalkList(g_pcfConfig, g_wConfigBufferLength, end) == Walk::kEnd;
}

// Offset and size of the first record named `name`; false when none.
bool FindRecord(const char *name, size_t *off, size_t *size) {
    if (!g_pcfConfig) return false;
    size_t o = 4;
    size_t len = g_wConfigBufferLength;
    size_t want = strlen(name) + 1;
    while (o + 4 <= len && g_pcfConfig[o] != 0) {
        size_t nl = g_pcfConfig[o], vl = g_pcfConfig[o + 1];
        size_t next = o + 4 + nl + vl;
        if (next > len) return false;
        if (nl == want && memcmp(g_pcfConfig + o + 4, name, nl) == 0) {
            *off = o;
            *size = next - o;
            return true;
        }
        o = next;
    }
    return false;
}

// CRC of the 8192-byte file the image pads to with 0xFF.
uint16_t PaddedCrc(const uint8_t *img, size_t len) {
    static const std::array<uint8_t, CONFIG_BLOCK> ff = [] {
        std::array<uint8_t, CONFIG_BLOCK> a;
        a.fill(0xFF);
        return a;
    }();
    uint16_t crc = EccCrc16(0, img + 2, static_cast<uint32_t>(len - 2));
    for (size_t o = len; o < CONFIG_FILE_SIZE; o += CONFIG_BLOCK) crc = EccCrc16(crc, ff.data(), CONFIG_BLOCK);
    return crc;
}

// Plain read and write from a seek: the board's file layer sees every
// transfer.
ssize_t ReadAll(int fd, uint8_t *buf, size_t size) {
    if (lseek(fd, 0, SEEK_SET) != 0) return -1;
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A file that is exactly 8192 bytes with a right CRC, a sequence number
// in range and a well-formed list.  `which` names it in the CRC message
// (0: no message).
bool FileValid(int fd, int which, uint8_t *buf, uint16_t *seq) {
    struct stat st;
    ssize_t n = ReadAll(fd, buf, CONFIG_FILE_SIZE);
    bool whole = n == CONFIG_FILE_SIZE && fstat(fd, &st) == 0 && st.st_size == CONFIG_FILE_SIZE;
    if (!whole || EccCrc16(0, buf + 2, CONFIG_FILE_SIZE - 2) != GetLe16(buf)) {
        if (which) mt_printf("file %d fail!\n\r", which);
        return false;
    }
    *seq = GetLe16(buf + 2);
    if (*seq < CONFIG_SEQ_MIN || *seq > CONFIG_SEQ_MAX) return false;
    size_t end;
    return WalkList(buf, CONFIG_FILE_SIZE, &end) == Walk::kEnd;
}

int OpenExisting(const char *path, int flags) {
    int fd;
    do {
        fd = open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Fresh descriptor for a board file, created 0600 when missing.
int OpenOrCreate(const char *path, int flags) {
    int fd = OpenExisting(path, flags);
    if (fd < 0 && errno == ENOENT) fd = open(path, (flags & ~O_TRUNC) | O_CREAT | O_EXCL, 0600);
    return fd;
}

ssize_t WriteAt(int fd, const void *buf, size_t size, off_t off) {
    if (lseek(fd, off, SEEK_SET) != off) return -1;
    ssize_t n;
    do {
        n = write(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool WriteWhole(int fd, const uint8_t *buf, size_t size) {
    return WriteAt(fd, buf, size, 0) == static_cast<ssize_t>(size);
}

void InstallImage(uint8_t *img, size_t len, int which) {
    free(g_pcfConfig);
    g_pcfConfig = img;
    g_wConfigBufferLength = static_cast<uint16_t>(len);
    g_iWhichFpLoaded = which;
    g_bChanged = 0;
}

// An empty store in memory only (no file could be read).
void InstallEmptyImage() {
    auto *img = static_cast<uint8_t *>(malloc(CONFIG_BLOCK));
    if (!img) return;
    memset(img, 0xFF, CONFIG_BLOCK);
    PutLe16(img + 2, CONFIG_SEQ_MIN);
    img[4] = 0;
    img[5] = 0;
    PutLe16(img, PaddedCrc(img, CONFIG_BLOCK));
    InstallImage(img, CONFIG_BLOCK, g_iWhichFpLoaded == 2 ? 2 : 1);
}

// The file a load takes: the newest valid one (0 when neither is valid).
// 4 follows 65278; on equal numbers file 1 wins.
int Pick(const bool valid[3], const uint16_t seq[3]) {
    if (valid[1] && valid[2]) {
        long s1 = seq[1], s2 = seq[2];
        if (s1 == CONFIG_SEQ_MAX && s2 == CONFIG_SEQ_MIN) s1 = 0;
        else if (s1 == CONFIG_SEQ_MIN && s2 == CONFIG_SEQ_MAX) s1 = CONFIG_SEQ_MAX + 1;
        return s2 > s1 ? 2 : 1;
    }
    return valid[1] ? 1 : valid[2] ? 2 : 0;
}

uint16_t NextSeq(uint16_t seq) { return seq >= CONFIG_SEQ_MAX ? CONFIG_SEQ_MIN : static_cast<uint16_t>(seq + 1); }

void Repair(int bad, int good, int good_fd) {
    int fd = OpenExisting(kPath[bad], O_WRONLY);
    if (fd < 0) {
        mt_printf("recovery file open error!\n\r");
        return;
    }
    auto *buf = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
    if (!buf) {
        mt_printf("recovery malloc fail!\n");
        close(fd);
        return;
    }
    ssize_t rd = ReadAll(good_fd, buf, CONFIG_FILE_SIZE);
    ssize_t wr = rd > 0 ? WriteAt(fd, buf, static_cast<size_t>(rd), 0) : 0;
    // a file that had grown keeps no tail behind the copy
    if (wr == rd && ftruncate(fd, rd) == 0) fdatasync(fd);
    mt_printf("recovery config%d(fd=%d) from config%d(fd=%d)\n\r", bad, fd, good, good_fd);
    mt_printf("recovery size=%d<-%d\n\r", static_cast<int>(wr), static_cast<int>(rd));
    free(buf);
    close(fd);
}

int _ConfigCreateFile(const char *path, off_t size);

// depth: a clear that reloads and still finds no valid file stops there.
void _ConfigLoadFile(int depth = 0) {
    int fd[3] = {-1, -1, -1};
    bool missing[3] = {false, false, false};
    for (int i = 1; i <= 2; ++i) {
        fd[i] = OpenExisting(kPath[i], O_RDONLY);
        missing[i] = fd[i] < 0 && errno == ENOENT;
    }
    if (fd[1] < 0 || fd[2] < 0) {
        for (int i = 1; i <= 2; ++i)
            if (fd[i] < 0) _ConfigCreateFile(kPath[i], CONFIG_FILE_SIZE);
        printf("!! Unable to open config files\n");
        if (g_pcfConfig) {
            // A file removed under a running store was created again: the
            // reload goes on and repairs it from the other.  A reload that
            // still cannot see both files keeps the store it had.
            for (int i = 1; i <= 2; ++i)
                if (fd[i] < 0 && missing[i]) fd[i] = OpenExisting(kPath[i], O_RDONLY);
            if (fd[1] < 0 || fd[2] < 0) {
                for (int i = 1; i <= 2; ++i)
                    if (fd[i] >= 0) close(fd[i]);
                return;
            }
        }
    }
    auto *buf1 = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
    auto *buf2 = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
    uint8_t *buf[3] = {nullptr, buf1, buf2};
    bool valid[3] = {false, false, false};
    uint16_t seq[3] = {0, 0, 0};
    bool opened_both = fd[1] >= 0 && fd[2] >= 0;
    if (buf1 && buf2)
        for (int i = 1; i <= 2; ++i)
            if (fd[i] >= 0) valid[i] = FileValid(fd[i], i, buf[i], &seq[i]);

    int pick = Pick(valid, seq);

    if (pick) {
        size_t end = 0;
        WalkList(buf[pick], CONFIG_FILE_SIZE, &end);
        size_t len = ImageLength(end);
        auto *img = static_cast<uint8_t *>(malloc(len));
        if (img) {
            memcpy(img, buf[pick], len);
            InstallImage(img, len, pick);
            int other = 3 - pick;
            // a file that was missing is repaired like a damaged one; one
            // that failed to open may hold a newer set and is left alone
            if (!valid[other] && (fd[other] >= 0 || missing[other])) Repair(other, pick, fd[pick]);
        }
    }
    for (int i = 1; i <= 2; ++i)
        if (fd[i] >= 0) close(fd[i]);
    free(buf1);
    free(buf2);
    if (pick) return;
    if (opened_both && buf1 && buf2 && depth == 0) {
        // neither file is valid: factory state in both
        free(g_pcfConfig);
        g_pcfConfig = nullptr;
        g_wConfigBufferLength = 0;
        ConfigClearAll();
        if (g_pcfConfig) return;
    }
    // a store that cannot be read keeps the image it had
    if (!g_pcfConfig) InstallEmptyImage();
}

void EnsureLoaded() {
    if (!g_pcfConfig) _ConfigLoadFile(0);
}

int _ConfigAddParam(const char *name, const char *value) {
    size_t sn = strlen(name), sv = strlen(value);
    if (sn > CONFIG_TEXT_MAX || sv > CONFIG_TEXT_MAX) return CONFIG_TOOLONG;
    Lock g(g_mtxConfig);
    EnsureLoaded();
    size_t end;
    if (!ImageEnd(&end)) return CONFIG_FULL;
    size_t needed = end + sn + sv + 10;
    if (needed >= g_wConfigBufferLength) {
        size_t len = needed / CONFIG_BLOCK * CONFIG_BLOCK + CONFIG_BLOCK;
        if (len > CONFIG_FILE_SIZE) return CONFIG_FULL;
        auto *img = static_cast<uint8_t *>(realloc(g_pcfConfig, len));
        if (!img) return CONFIG_FULL;
        memset(img + g_wConfigBufferLength, 0xFF, len - g_wConfigBufferLength);
        g_pcfConfig = img;
        g_wConfigBufferLength = static_cast<uint16_t>(len);
    }
    uint8_t *r = g_pcfConfig + end;
    memset(r, 0, sn + sv + 10);
    r[0] = static_cast<uint8_t>(sn + 1);
    r[1] = static_cast<uint8_t>(sv + 1);
    memcpy(r + 4, name, sn);
    memcpy(r + 4 + sn + 1, value, sv);
    g_bChanged = 1;
    return CONFIG_OK;
}

int _ConfigDeleteParam(const char *name) {
    Lock g(g_mtxConfig);
    EnsureLoaded();
    size_t off, size;
    if (!FindRecord(name, &off, &size)) return CONFIG_NOENTRY;
    size_t len = g_wConfigBufferLength;
    memmove(g_pcfConfig + off, g_pcfConfig + off + size, len - off - size);
    memset(g_pcfConfig + len - size, 0xFF, size);
    g_bChanged = 1;
    return CONFIG_OK;
}

int _ConfigCreateFile(const char *path, off_t size) {
    struct stat st;
    if (stat(path, &st) == 0) {
        if (st.st_size == size) return 0;
        mt_printf("_ConfigCreateFile: remove file\n\r");
        unlink(path);
    }
    mt_printf("_ConfigCreateFile: create=%s\n\r", path);
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        ssize_t n = write(fd, kNewFileText, sizeof kNewFileText - 1);
        close(fd);
        if (n != static_cast<ssize_t>(sizeof kNewFileText - 1)) return 1;
    }
    fd = OpenExisting(path, O_RDONLY);
    if (fd < 0) return 1;
    close(fd);
    return 0;
}

// The file a commit keeps: the one a load would take now, as the files
// are, whatever happened to them since the last load (the current one
// when neither is valid).  *seq: its number when it is valid, otherwise
// the image's.  A result code when a file cannot be examined: what it
// holds is unknown, so neither may be written.
int FileToKeep(int *keep, uint16_t *seq) {
    bool valid[3] = {false, false, false};
    uint16_t s[3] = {0, 0, 0};
    auto *buf = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
    if (!buf) return CONFIG_ENOMEM;
    int rc = CONFIG_OK;
    for (int i = 1; i <= 2; ++i) {
        int fd = OpenExisting(kPath[i], O_RDONLY);
        if (fd < 0) {
            if (errno != ENOENT) rc = CONFIG_EOPEN;
            continue;
        }
        valid[i] = FileValid(fd, 0, buf, &s[i]);
        close(fd);
    }
    free(buf);
    int k = Pick(valid, s);
    *seq = k ? s[k] : GetLe16(g_pcfConfig + 2);
    *keep = k ? k : g_iWhichFpLoaded == 2 ? 2 : 1;
    return rc;
}

// The written file read back equals what was meant to be written.
bool WrittenBack(const char *path, const uint8_t *want) {
    int fd = OpenExisting(path, O_RDONLY);
    if (fd < 0) return false;
    auto *buf = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
    bool same = buf && ReadAll(fd, buf, CONFIG_FILE_SIZE) == CONFIG_FILE_SIZE &&
                memcmp(buf, want, CONFIG_FILE_SIZE) == 0;
    struct stat st;
    same = same && fstat(fd, &st) == 0 && st.st_size == CONFIG_FILE_SIZE;
    free(buf);
    close(fd);
    return same;
}

}  // namespace

extern "C" {

int ConfigParamInit(void) {
    Lock g(g_mtxConfig);
    if (_ConfigCreateFile(kPath[1], CONFIG_FILE_SIZE) != 0) mt_printf("ConfigParamInit: ST1, open(1) fail!\n\r");
    if (_ConfigCreateFile(kPath[2], CONFIG_FILE_SIZE) != 0) mt_printf("ConfigParamInit: ST1, open(2) fail!\n\r");
    _ConfigLoadFile(0);
    if (!g_pcfConfig) mt_printf("!! Init, Unable to open config files");
    return 0;
}

int ConfigGetParam(const char *name, char *buf, uint16_t len) {
    if (!name) return CONFIG_NOENTRY;
    Lock g(g_mtxConfig);
    EnsureLoaded();
    size_t off, size;
    if (!FindRecord(name, &off, &size)) return CONFIG_NOENTRY;
    size_t nl = g_pcfConfig[off], vl = g_pcfConfig[off + 1];
    if (!buf || vl >= len) return CONFIG_BUFSMALL;
    memcpy(buf, g_pcfConfig + off + 4 + nl, vl);
    return CONFIG_OK;
}

int ConfigSetParam(const char *name, const char *value) {
    if (!name) return CONFIG_NOENTRY;
    size_t sn = strlen(name);
    size_t sv = value ? strlen(value) : 0;
    if (sn > CONFIG_TEXT_MAX || sv > CONFIG_TEXT_MAX) return CONFIG_TOOLONG;
    Lock g(g_mtxConfig);
    EnsureLoaded();
    size_t off = 0, size = 0;
    bool exists = FindRecord(name, &off, &size);
    if (exists && value) {
        size_t nl = g_pcfConfig[off];
        if (strcmp(reinterpret_cast<const char *>(g_pcfConfig + off + 4 + nl), value) == 0) return CONFIG_OK;
    }
    if (sv > 0) {
        // a value that will not fit keeps the old one
        size_t end;
        if (!ImageEnd(&end)) return CONFIG_FULL;
        if (exists) end -= size;
        if (end + sn + sv + 10 >= CONFIG_FILE_SIZE) return CONFIG_FULL;
    }
    if (exists) _ConfigDeleteParam(name);
    if (sv == 0) return CONFIG_OK;
    return _ConfigAddParam(name, value);
}

// The set goes into the file a load would not take, so the only valid
// copy is never written, one sequence number past the kept file: a power
// failure during the write leaves the kept set, and the reload takes the
// new one.  The written file is created when missing and left exactly
// 8192 bytes long.  Negative when it could not be written: the image, its
// changes and its sequence number stay as they were, so a retry commits
// them with the next number in order.
int ConfigCommit(void) {
    Lock g(g_mtxConfig);
    EnsureLoaded();
    if (!g_bChanged || !g_pcfConfig) return CONFIG_OK;
    int keep;
    uint16_t seq;
    if (int rc = FileToKeep(&keep, &seq); rc != CONFIG_OK) return rc;
    const int target = 3 - keep;
    uint8_t *img = g_pcfConfig;
    size_t len = g_wConfigBufferLength;
    uint8_t saved[4];
    memcpy(saved, img, sizeof saved);

    auto *file = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
    if (!file) return CONFIG_ENOMEM;
    int fd = OpenOrCreate(kPath[target], O_WRONLY);
    if (fd < 0) {
        free(file);
        return CONFIG_EOPEN;
    }
    PutLe16(img + 2, NextSeq(seq));
    PutLe16(img, PaddedCrc(img, len));
    memcpy(file, img, len);
    memset(file + len, 0xFF, CONFIG_FILE_SIZE - len);

    int rc = CONFIG_OK;
    ssize_t n = WriteAt(fd, file, CONFIG_FILE_SIZE, 0);
    if (n != CONFIG_FILE_SIZE) {
        mt_printf("-ConfigCommit: write error2=%d\n\r", n < 0 ? -errno : -EIO);
        rc = CONFIG_EWRITE;
    } else if (ftruncate(fd, CONFIG_FILE_SIZE) != 0) {  // a file that had grown
        rc = CONFIG_EWRITE;
    } else if (fdatasync(fd) != 0) {
        rc = CONFIG_ESYNC;
    }
    if (close(fd) != 0 && rc == CONFIG_OK) rc = CONFIG_ESYNC;
    if (rc == CONFIG_OK && !WrittenBack(kPath[target], file)) rc = CONFIG_EWRITE;
    free(file);
    if (rc != CONFIG_OK) {
        memcpy(img, saved, sizeof saved);
        return rc;
    }
    // the image is what the target holds, whatever the reload can see
    g_iWhichFpLoaded = target;
    g_bChanged = 0;
    _ConfigLoadFile(0);
    return CONFIG_OK;
}

// Factory state in both files.  Negative when a file could not be written
// (the store then reloads whatever the files hold).
int ConfigClearAll(void) {
    Lock g(g_mtxConfig);
    mt_printf("**ConfigClearAll**\n");
    auto *block = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
    int rc = CONFIG_OK;
    if (!block) {
        rc = CONFIG_ENOMEM;
    } else {
        memset(block, 0xFF, CONFIG_FILE_SIZE);
        PutLe16(block + 2, CONFIG_SEQ_MIN);
        block[4] = 0;
        block[5] = 0;
        PutLe16(block, EccCrc16(0, block + 2, CONFIG_FILE_SIZE - 2));
        for (int i = 1; i <= 2; ++i) {
            int fd = OpenOrCreate(kPath[i], O_RDWR | O_TRUNC);
            if (fd < 0) {
                rc = CONFIG_EOPEN;
                continue;
            }
            if (!WriteWhole(fd, block, CONFIG_FILE_SIZE)) rc = CONFIG_EWRITE;
            else if (fdatasync(fd) != 0) rc = CONFIG_ESYNC;
            close(fd);
        }
        free(block);
    }
    _ConfigLoadFile(1);
    return rc;
}

int ConfigGetParamName(int n, char *buf, uint16_t len) {
    Lock g(g_mtxConfig);
    EnsureLoaded();
    if (n < 1 || !g_pcfConfig) return CONFIG_NOENTRY;
    size_t o = 4;
    size_t img = g_wConfigBufferLength;
    for (int i = 1; o + 4 <= img && g_pcfConfig[o] != 0; ++i) {
        size_t nl = g_pcfConfig[o], vl = g_pcfConfig[o + 1];
        if (o + 4 + nl + vl > img) break;
        if (i == n) {
            if (!buf || nl >= len) return CONFIG_BUFSMALL;
            memcpy(buf, g_pcfConfig + o + 4, nl);
            return CONFIG_OK;
        }
        o += 4 + nl + vl;
    }
    return CONFIG_NOENTRY;
}

int ConfigGetInfo(int *total, int *used) {
    Lock g(g_mtxConfig);
    EnsureLoaded();
    size_t end;
    if (!ImageEnd(&end)) return CONFIG_NOENTRY;
    if (total) *total = CONFIG_FILE_SIZE;
    if (used) *used = static_cast<int>(end - 4);
    return CONFIG_OK;
}

int configTestFuncWrite(int which, int offset, const void *data, int len) {
    Lock g(g_mtxConfig);
    int rc = -100;
    int fd = OpenExisting(kPath[which == 0 ? 1 : 2], O_RDWR);
    if (fd < 0) {
        rc = -1;
    } else if (offset == -1) {
        auto *buf = static_cast<uint8_t *>(malloc(CONFIG_FILE_SIZE));
        if (!buf) {
            rc = -2;
        } else {
            memset(buf, 0xFF, CONFIG_FILE_SIZE);
            rc = WriteWhole(fd, buf, CONFIG_FILE_SIZE) ? CONFIG_FILE_SIZE : -3;
            free(buf);
        }
    } else if (offset >= 0 && offset < CONFIG_FILE_SIZE && data && len > 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size != CONFIG_FILE_SIZE) {
            rc = -4;
        } else {
            size_t n = static_cast<size_t>(len);
            if (n > static_cast<size_t>(CONFIG_FILE_SIZE - offset)) n = static_cast<size_t>(CONFIG_FILE_SIZE - offset);
            rc = WriteAt(fd, data, n, offset) == static_cast<ssize_t>(n) ? static_cast<int>(n) : -5;
        }
    }
    if (fd >= 0) close(fd);
    mt_printf("configTestFuncWrite, return=%d\n", rc);
    return rc;
}

}  // extern "C"
