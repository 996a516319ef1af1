#ifndef WEB_MERGE_MERGE_INTERNAL_H
#define WEB_MERGE_MERGE_INTERNAL_H
// Seams between the installer's files.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "web/merge/merge.h"

namespace merge {

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Breathing pauses of long installs (microseconds).
constexpr uint32_t kPiecePause = 10;   // after each copied piece and each entry
constexpr uint32_t kSectorPause = 50;  // after each flash sector
constexpr uint32_t kPackPause = 2;     // after each pack file
constexpr uint32_t kRetryPause = 2;    // between retries of a failed read or write

// One entry as the header walk found it.
struct Entry {
    off_t header;       // offset of its entry header
    MergeEntryHeader h;
    uint16_t type;
    uint16_t compress;
    uint32_t length;    // stored bytes
    off_t end() const { return header + MERGE_ENTRY_SIZE + static_cast<off_t>(length); }
    bool gzip() const { return compress == MERGE_COMPRESS_GZIP; }
    // uncompressed bytes: name bytes 16-19 of a gzip entry
    uint32_t size() const { return gzip() ? be32(h.abName + 16) : length; }
    // the name: never beyond the field, nor into a gzip entry's length
    std::string name() const {
        const char *n = reinterpret_cast<const char *>(h.abName);
        return std::string(n, strnlen(n, gzip() ? 16 : MERGE_NAME_SIZE));
    }
};

// The header walk every install starts with: count entries from offset 32,
// each header with its magic, a type up to MERGE_TYPE_MAX, header and data
// inside the header's total length, and a signature only as the last.
// Traces the entry that breaks a rule; false then.
bool walk_entries(int fd, const MergeFileHeader &hdr, std::vector<Entry> &out);

// Whether the signature entry (the last) verifies with the PEM public key
// at key_path, and nothing follows it.
bool signature_ok(int fd, const MergeFileHeader &hdr, const std::vector<Entry> &entries, const char *key_path);

// Boot loader and kernel entries: flash from the image's current position.
bool install_armboot(int fd, const Entry &e);
bool install_kernel(int fd, const Entry &e);

// Reads exactly n bytes at offset off; false when fewer came.
bool read_at(int fd, off_t off, void *buf, size_t n);

// A whole small file (at most max bytes) into out; false when it cannot be read.
bool read_small_file(const char *path, size_t max, std::string &out);

// A plain file name: not empty, at most 255 bytes, no "/" or NUL, not "." or "..".
bool plain_name(const char *name, size_t len);

// Reads exactly n bytes at the current position; false when fewer came.
bool read_full(int fd, void *buf, size_t n);

// fsync of a directory, so a rename in it is durable.
void sync_dir(const char *dir);

}  // namespace merge
#endif
