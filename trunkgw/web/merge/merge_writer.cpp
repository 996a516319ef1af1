// The build side of images and packs (the build tool mkmerge calls these;
// nothing on the board does).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "web/merge/merge.h"
#include "web/merge/merge_internal.h"

namespace {

constexpr size_t kGzipNameMax = 15;  // a gzip entry's bytes 16-19 hold its length

// Copies the rest of src to out; false when a read or write falls short.
bool copy_rest(int src, int out, uint64_t n) {
    std::vector<uint8_t> buf(MERGE_PIECE);
    while (n > 0) {
        int ask = static_cast<int>(n < MERGE_PIECE ? n : MERGE_PIECE);
        if (!merge::read_full(src, buf.data(), static_cast<size_t>(ask)) || MergeFileWrite(out, ask, buf.data()) != ask)
            return false;
        n -= static_cast<uint64_t>(ask);
    }
    return true;
}

// The uncompressed length of the gzip stream on fd (left at offset 0);
// false when it is no gzip stream or a broken one.
bool gzip_length(int fd, uint32_t &out) {
    uint8_t magic[2];
    if (!merge::read_at(fd, 0, magic, 2) || magic[0] != 0x1F || magic[1] != 0x8B) return false;
    int dup_fd = dup(fd);
    if (dup_fd < 0 || MergeFileSeek(fd, 0, SEEK_SET) != 0) return false;
    gzFile gz = gzdopen(dup_fd, "rb");
    if (!gz) {
        close(dup_fd);
        return false;
    }
    std::vector<uint8_t> buf(MERGE_PIECE);
    uint64_t total = 0;
    int n;
    while ((n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()))) > 0) total += static_cast<uint64_t>(n);
    int err = 0;
    gzerror(gz, &err);
    gzclose(gz);
    out = static_cast<uint32_t>(total);
    return n == 0 && err == Z_OK && total <= 0xFFFFFFFFu && MergeFileSeek(fd, 0, SEEK_SET) == 0;
}

}  // namespace

extern "C" int AddToMergeFile(int out, const char *src, uint16_t type, uint16_t compress, const char *version,
                              const uint8_t *name) {
    int fd = src ? MergeFileOpen(src, O_RDONLY) : -1;
    if (fd < 0) return -1;
    struct stat st;
    MergeEntryHeader e{};
    memcpy(e.acMagic, MERGE_ENTRY_MAGIC, 4);
    merge::put16(e.abType, type);
    merge::put16(e.abCompress, compress);
    if (version) memcpy(e.acVersion, version, MERGE_VERSION_SIZE);
    if (name) memcpy(e.abName, name, MERGE_NAME_SIZE);
    bool ok = fstat(fd, &st) == 0 && st.st_size <= static_cast<off_t>(0xFFFFFFFFu);
    size_t base_len = 0;
    if (ok && (type == MERGE_TYPE_ETCFILE || type == MERGE_TYPE_HOMEFILE)) {
        const char *slash = strrchr(src, '/');
        const char *base = slash ? slash + 1 : nullptr;
        base_len = base ? strlen(base) : 0;
        ok = base && base_len > 0 && base_len <= MERGE_NAME_SIZE;
        if (ok) {
            memcpy(e.abName, base, base_len);
            if (base_len < MERGE_NAME_SIZE) e.abName[base_len] = 0;
        }
    }
    if (ok && compress == MERGE_COMPRESS_GZIP) {
        const uint8_t *dev = e.abName + 16;
        // device numbers and a gzip length cannot share bytes 16-19
        bool has_dev = type == MERGE_TYPE_HOMEFILE && (dev[0] || dev[1] || dev[2] || dev[3]);
        uint32_t size = 0;
        ok = !has_dev && base_len <= kGzipNameMax && gzip_length(fd, size);
        if (ok) merge::put32(e.abName + 16, size);
    }
    if (ok) {
        merge::put32(e.abLength, static_cast<uint32_t>(st.st_size));
        ok = MergeFileWrite(out, sizeof e, &e) == static_cast<int>(sizeof e) &&
             copy_rest(fd, out, static_cast<uint64_t>(st.st_size));
    }
    MergeFileClose(fd);
    return ok ? static_cast<int>(st.st_size) : -1;
}

extern "C" int MergeFile(const MergeFileList *list, int count, const char *work_dir) {
    if (!list || !list->acOutput[0] || count < 0 || count > MERGE_LIST_MAX) return 0;
    char work[PATH_MAX], output[sizeof list->acOutput + 1];
    snprintf(output, sizeof output, "%.*s", static_cast<int>(sizeof list->acOutput), list->acOutput);
    if (work_dir)
        snprintf(work, sizeof work, "%s/%s", work_dir, "MergeTemp.dat");
    else
        snprintf(work, sizeof work, "%s", "MergeTemp.dat");
    int wfd = MergeFileOpen(work, O_CREAT | O_RDWR | O_TRUNC);
    if (wfd < 0) return 0;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        const MergeFileEntry &e = list->astEntry[i];
        char src[sizeof e.acSource + 1];
        snprintf(src, sizeof src, "%.*s", static_cast<int>(sizeof e.acSource), e.acSource);
        ok = AddToMergeFile(wfd, src, e.wType, e.wCompress, e.acVersion, e.abName) >= 0;
    }
    int ofd = -1;
    if (ok) {
        int32_t len = 0;
        uint32_t crc = GetFileCRC32(wfd, 0, &len);  // leaves the work file at its start
        MergeFileHeader h{};
        memcpy(h.acMagic, MERGE_HEADER_MAGIC, 8);
        h.bRevision = list->bRevision;
        merge::put16(h.abCount, static_cast<uint16_t>(count));
        merge::put32(h.abLength, static_cast<uint32_t>(len));
        merge::put32(h.abCrc, crc);
        ok = len >= 0 && (ofd = MergeFileOpen(output, O_CREAT | O_RDWR | O_TRUNC)) >= 0 &&
             MergeFileWrite(ofd, sizeof h, &h) == static_cast<int>(sizeof h) &&
             copy_rest(wfd, ofd, static_cast<uint64_t>(len)) && fsync(ofd) == 0;
    }
    if (ofd >= 0) MergeFileClose(ofd);
    MergeFileClose(wfd);
    MergeFileRemove(work);
    if (!ok) unlink(output);
    return ok ? 1 : 0;
}

extern "C" int MakeHtmlMergeFile(const char *src_dir, const char *target, int kind) {
    if (!src_dir || !target || (kind != 0 && kind != 1)) return 0;
    const char *marker = kind == 0 ? "zHtmlEnd.dat" : "prompt.ver";
    const char *filler = kind == 0 ? "QZ71R ____" : "QZ72T ____";
    MergeFile_printf(" MakeHtmlMergeFile : source [%s] target [%s] kind [%d]\r\n", src_dir, target, kind);
    DIR *d = opendir(src_dir);
    if (!d) {
        MergeFile_printf(" MakeHtmlMergeFile : directory [%s] open error\r\n", src_dir);
        unlink(target);
        return 0;
    }
    std::vector<std::string> names;
    char path[PATH_MAX];
    for (struct dirent *de; (de = readdir(d)) != nullptr;) {
        struct stat st;
        if (snprintf(path, sizeof path, "%s/%s", src_dir, de->d_name) >= static_cast<int>(sizeof path)) continue;
        if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode)) names.emplace_back(de->d_name);
    }
    closedir(d);
    // in name order, the end marker (which ends every reader) last
    std::sort(names.begin(), names.end(), [marker](const std::string &a, const std::string &b) {
        return (a == marker) != (b == marker) ? b == marker : a < b;
    });
    const bool has_marker = !names.empty() && names.back() == marker;
    int out = names.size() <= 0xFFFF ? MergeFileOpen(target, O_CREAT | O_RDWR | O_TRUNC) : -1;
    uint8_t head[6];
    merge::put16(head, static_cast<uint16_t>(names.size()));
    bool ok = out >= 0 && MergeFileWrite(out, 2, head) == 2;
    if (!ok) MergeFile_printf(" MakeHtmlMergeFile : target [%s] open error\r\n", target);
    for (const std::string &n : names) {
        if (!ok) break;
        snprintf(path, sizeof path, "%s/%s", src_dir, n.c_str());
        int fd = MergeFileOpen(path, O_RDONLY);
        struct stat st;
        ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_size <= static_cast<off_t>(0xFFFFFFFFu);
        if (ok) {
            merge::put16(head, static_cast<uint16_t>(n.size() + 4));
            merge::put32(head + 2, static_cast<uint32_t>(st.st_size));
            ok = MergeFileWrite(out, 6, head) == 6 && MergeFileWrite(out, static_cast<int>(n.size()), n.data()) ==
                                                          static_cast<int>(n.size()) &&
                 copy_rest(fd, out, static_cast<uint64_t>(st.st_size));
        }
        if (fd >= 0) MergeFileClose(fd);
        if (ok)
            MergeFile_printf(" MakeHtmlMergeFile : add [%s] [%ld]\r\n", n.c_str(), static_cast<long>(st.st_size));
        else
            MergeFile_printf(" MakeHtmlMergeFile : add [%s] error\r\n", n.c_str());
    }
    if (ok && !has_marker) {
        // not counted, so never read: 100 data bytes, the length in little-endian order
        uint8_t trailer[6 + 16 + 100] = {};
        size_t ml = strlen(marker);
        merge::put16(trailer, static_cast<uint16_t>(ml + 4));
        trailer[2] = 100;
        memcpy(trailer + 6, marker, ml);
        memcpy(trailer + 6 + ml, filler, strlen(filler));
        int tl = static_cast<int>(6 + ml + 100);
        ok = MergeFileWrite(out, tl, trailer) == tl;
        MergeFile_printf(" MakeHtmlMergeFile : trailer [%s] %s\r\n", marker, ok ? "added" : "error");
    }
    ok = ok && fsync(out) == 0;
    if (out >= 0) MergeFileClose(out);
    if (!ok) {
        unlink(target);
        MergeFile_printf(" MakeHtmlMergeFile : [%s] failed\r\n", target);
        return 0;
    }
    MergeFile_printf(" MakeHtmlMergeFile : [%s] done, %d files\r\n", target, static_cast<int>(names.size()));
    return 1;
}
