// Copying one entry's data out of an image into a file of its own.  A
// gzip entry is read through zlib on the image's own descriptor; zlib reads
// ahead past the entry and closes the descriptor with the reader, so the
// image is opened again and positioned after the entry.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "web/merge/merge.h"
#include "web/merge/merge_internal.h"
#include "web/web_sleep.h"

namespace {
constexpr int kEmptyReads = 300;     // reads in a row that give nothing end a plain copy
constexpr int kPiecesPerSync = 200;  // written pieces between flushes to storage
}  // namespace

extern "C" int ExtractFromMergedFile(int *piFd, const char *out, uint32_t length, uint16_t compress,
                                     const char *image, const uint8_t *name) {
    if (!out) {
        MergeFile_printf("DeMerge:: ExtractFromMergedFile - Invalid file name \r\n");
        return 0;
    }
    int ofd = MergeFileOpen(out, O_CREAT | O_RDWR | O_TRUNC);
    if (ofd < 0) {
        MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] file open error \r\n", out);
        return 0;
    }
    const bool gzip = compress == MERGE_COMPRESS_GZIP;
    gzFile gz = nullptr;
    uint32_t want = length;
    off_t after = 0;
    if (gzip) {
        if (!image || !name) {
            MergeFileClose(ofd);
            MergeFileRemove(out);
            MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] Zip Info is not included \r\n", out);
            return 0;
        }
        want = merge::be32(name + 16);
        after = MergeFileSeek(*piFd, 0, SEEK_CUR) + static_cast<off_t>(length);
        gz = gzdopen(*piFd, "rb");
        if (!gz) {
            MergeFileClose(ofd);
            MergeFileRemove(out);
            MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] Zip file open error \r\n", out);
            return 0;
        }
    }

    std::vector<uint8_t> buf(MERGE_PIECE);
    uint32_t delivered = 0;
    int pieces = 0;
    for (int empty = 0; delivered < want;) {
        uint32_t ask = want - delivered < MERGE_PIECE ? want - delivered : MERGE_PIECE;
        int n = gzip ? gzread(gz, buf.data(), ask) : MergeFileRead(*piFd, static_cast<int>(ask), buf.data());
        if (n <= 0) {
            if (gzip || ++empty > kEmptyReads) break;
            web_sleep_us(merge::kPiecePause);
            continue;
        }
        empty = 0;
        int w = MergeFileWrite(ofd, n, buf.data());
        if (w != n) {
            MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] file write error [%d=%d] \r\n", out, n, w);
            break;
        }
        delivered += static_cast<uint32_t>(n);
        if (++pieces > kPiecesPerSync) {
            fsync(ofd);
            pieces = 0;
        }
        web_sleep_us(merge::kPiecePause);
    }
    fsync(ofd);

    bool ok = delivered == want;
    if (gzip) {
        gzclose(gz);  // closes the image's descriptor
        *piFd = open(image, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (*piFd < 0) {
            MergeFile_printf("DeMerge:: After Unzip, File open Fail - [%s] \r\n", image);
            ok = false;
        } else if (MergeFileSeek(*piFd, after, SEEK_SET) != after) {
            MergeFile_printf("DeMerge:: After Unzip, File seek Fail - [%s] \r\n", image);
            ok = false;
        }
    }
    MergeFileClose(ofd);
    if (!ok) {
        MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] file extraction fail \r\n", out);
        MergeFileRemove(out);
        return 0;
    }
    MergeFile_printf("DeMerge:: ExtractFromMergedFile - [%s] [%d]file extraction success \r\n", out,
                     static_cast<int>(length));
    return 1;
}
