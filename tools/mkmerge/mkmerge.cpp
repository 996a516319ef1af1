// mkmerge: builds, signs and lists merged firmware images, and builds the
// web-page and voice-prompt packs, on the build host.
//
//   mkmerge build -o IMAGE [-r REVISION] [-w WORKDIR] [--sign KEY.pem] [-v] ENTRY...
//       ENTRY = TYPE=PATH[,gzip][,ver=XXXX][,name=TEXT][,dev=BMAJ:BMIN:CMAJ:CMIN]
//       TYPE  = armboot bootapp dsp csp html approm etcfile homefile kernel
//               script tar thirdparty, or the type number
//   mkmerge pack -o PACK [--prompt] [-v] DIR
//   mkmerge sign -k KEY.pem IMAGE
//   mkmerge list IMAGE
//
// gzip compresses PATH first (the entry then holds one gzip stream and its
// uncompressed length); etcfile and homefile entries are named after
// PATH's base name; dev gives a homefile entry its device nodes (stored
// uncompressed: the numbers share the bytes of a gzip length).  Exit
// status 0 on success, 1 on failure, 2 on a usage error.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "web/merge/merge.h"

namespace {

bool g_verbose = false;

const char *const kTypeNames[] = {"armboot", "bootapp", "dsp",    "csp",    "html", "approm",     "etcfile",
                                  "homefile", "kernel", "script", "tar", "thirdparty", "signature"};
constexpr int kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];

int usage() {
    fprintf(stderr,
            "usage: mkmerge build -o IMAGE [-r REVISION] [-w WORKDIR] [--sign KEY.pem] [-v] ENTRY...\n"
            "       ENTRY = TYPE=PATH[,gzip][,ver=XXXX][,name=TEXT][,dev=BMAJ:BMIN:CMAJ:CMIN]\n"
            "       mkmerge pack -o PACK [--prompt] [-v] DIR\n"
            "       mkmerge sign -k KEY.pem IMAGE\n"
            "       mkmerge list IMAGE\n");
    return 2;
}

int type_of(const std::string &t) {
    for (int i = 0; i < kTypeCount; ++i)
        if (t == kTypeNames[i]) return i;
    char *end = nullptr;
    long v = strtol(t.c_str(), &end, 10);
    return !t.empty() && *end == '\0' && v >= 0 && v < MERGE_TYPE_SIGNATURE ? static_cast<int>(v) : -1;
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t p; (p = s.find(sep, start)) != std::string::npos; start = p + 1) out.push_back(s.substr(start, p - start));
    out.push_back(s.substr(start));
    return out;
}

// PATH compressed into dir/<base name of PATH>.
bool gzip_copy(const std::string &path, const std::string &dir, std::string &out) {
    size_t slash = path.rfind('/');
    out = dir + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    FILE *in = fopen(path.c_str(), "rb");
    gzFile gz = in ? gzopen(out.c_str(), "wb9") : nullptr;
    bool ok = gz != nullptr;
    char buf[16384];
    for (size_t n; ok && (n = fread(buf, 1, sizeof buf, in)) > 0;)
        ok = gzwrite(gz, buf, static_cast<unsigned>(n)) == static_cast<int>(n);
    ok = ok && !ferror(in);
    if (gz && gzclose(gz) != Z_OK) ok = false;
    if (in) fclose(in);
    return ok;
}

bool parse_entry(const std::string &arg, const std::string &gz_dir, MergeFileEntry &e, std::string &temp) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return false;
    int type = type_of(arg.substr(0, eq));
    std::vector<std::string> parts = split(arg.substr(eq + 1), ',');
    if (type < 0 || parts[0].empty()) return false;
    memset(&e, 0, sizeof e);
    e.wType = static_cast<uint16_t>(type);
    std::string path = parts[0];
    bool gzip = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string &p = parts[i];
        if (p == "gzip") {
            gzip = true;
        } else if (p.rfind("ver=", 0) == 0 && p.size() == 4 + MERGE_VERSION_SIZE) {
            memcpy(e.acVersion, p.data() + 4, MERGE_VERSION_SIZE);
        } else if (p.rfind("name=", 0) == 0 && p.size() - 5 <= MERGE_NAME_SIZE) {
            memcpy(e.abName, p.data() + 5, p.size() - 5);
        } else if (p.rfind("dev=", 0) == 0) {
            std::vector<std::string> d = split(p.substr(4), ':');
            if (d.size() != 4) return false;
            for (int k = 0; k < 4; ++k) {
                char *end = nullptr;
                long v = strtol(d[k].c_str(), &end, 10);
                if (d[k].empty() || *end || v < 0 || v > 255) return false;
                e.abName[16 + k] = static_cast<uint8_t>(v);
            }
        } else {
            return false;
        }
    }
    if (gzip) {
        if (!gzip_copy(path, gz_dir, temp)) {
            fprintf(stderr, "mkmerge: cannot compress %s\n", path.c_str());
            return false;
        }
        path = temp;
        e.wCompress = MERGE_COMPRESS_GZIP;
    }
    if (path.size() >= sizeof e.acSource) return false;
    memcpy(e.acSource, path.data(), path.size());
    return true;
}

int build(int argc, char **argv) {
    std::string out, work = ".", key;
    int revision = 0;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "-o" || a == "-r" || a == "-w" || a == "--sign") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "-o") out = v;
            else if (a == "-w") work = v;
            else if (a == "--sign") key = v;
            else revision = atoi(v.c_str());
        } else if (a == "-v") {
            g_verbose = true;
        } else {
            args.push_back(a);
        }
    }
    if (out.empty() || out.size() >= sizeof(MergeFileList::acOutput) || args.size() > MERGE_LIST_MAX ||
        revision < 0 || revision > 255)
        return usage();
    std::string gz_dir = work + "/mkmerge-gz-XXXXXX";
    if (!mkdtemp(gz_dir.data())) {
        perror("mkmerge: work directory");
        return 1;
    }
    auto list = std::make_unique<MergeFileList>();
    memset(list.get(), 0, sizeof *list);
    memcpy(list->acOutput, out.data(), out.size());
    list->bRevision = static_cast<uint8_t>(revision);
    std::vector<std::string> temps(args.size());
    bool ok = true;
    for (size_t i = 0; ok && i < args.size(); ++i) {
        ok = parse_entry(args[i], gz_dir, list->astEntry[i], temps[i]);
        if (!ok) fprintf(stderr, "mkmerge: bad entry %s\n", args[i].c_str());
    }
    ok = ok && MergeFile(list.get(), static_cast<int>(args.size()), work.c_str()) == 1;
    for (const std::string &t : temps)
        if (!t.empty()) unlink(t.c_str());
    rmdir(gz_dir.c_str());
    if (!ok) {
        fprintf(stderr, "mkmerge: %s not built\n", out.c_str());
        return 1;
    }
    if (!key.empty() && MergeSignFile(out.c_str(), key.c_str()) != 1) {
        fprintf(stderr, "mkmerge: %s not signed\n", out.c_str());
        unlink(out.c_str());
        return 1;
    }
    return 0;
}

int pack(int argc, char **argv) {
    std::string out, dir;
    int kind = 0;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) out = argv[++i];
        else if (a == "--prompt") kind = 1;
        else if (a == "-v") g_verbose = true;
        else dir = a;
    }
    if (out.empty() || dir.empty()) return usage();
    return MakeHtmlMergeFile(dir.c_str(), out.c_str(), kind) == 1 ? 0 : 1;
}

int sign(int argc, char **argv) {
    if (argc != 3 || strcmp(argv[0], "-k") != 0) return usage();
    if (MergeSignFile(argv[2], argv[1]) != 1) {
        fprintf(stderr, "mkmerge: %s not signed\n", argv[2]);
        return 1;
    }
    return 0;
}

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int list(int argc, char **argv) {
    if (argc != 1) return usage();
    int fd = open(argv[0], O_RDONLY);
    MergeFileHeader h;
    if (fd < 0 || read(fd, &h, sizeof h) != static_cast<ssize_t>(sizeof h)) {
        fprintf(stderr, "mkmerge: %s: no image header\n", argv[0]);
        return 1;
    }
    int32_t len = 0;
    uint32_t crc = GetFileCRC32(fd, MERGE_HEADER_SIZE, &len);
    unsigned count = static_cast<unsigned>(h.abCount[0] << 8 | h.abCount[1]);
    bool whole = crc == be32(h.abCrc) && len >= 0 && static_cast<uint32_t>(len) == be32(h.abLength);
    printf("%s: magic %.8s, revision %u, %u entries, length %u, crc %08x (%s)\n", argv[0], h.acMagic, h.bRevision,
           count, be32(h.abLength), be32(h.abCrc), whole ? "ok" : "MISMATCH");
    off_t off = MERGE_HEADER_SIZE;
    bool ok = whole;
    for (unsigned i = 0; i < count; ++i) {
        MergeEntryHeader e;
        if (pread(fd, &e, sizeof e, off) != static_cast<ssize_t>(sizeof e)) {
            printf("  entry %u: no header\n", i);
            ok = false;
            break;
        }
        unsigned type = static_cast<unsigned>(e.abType[0] << 8 | e.abType[1]);
        bool gz = (e.abCompress[0] << 8 | e.abCompress[1]) == MERGE_COMPRESS_GZIP;
        const char *n = reinterpret_cast<const char *>(e.abName);
        printf("  %u: %-10s %.4s magic, ver \"%.4s\", name \"%.*s\", stored %u", i,
               type < static_cast<unsigned>(kTypeCount) ? kTypeNames[type] : "?", e.acMagic, e.acVersion,
               static_cast<int>(strnlen(n, gz ? 16 : MERGE_NAME_SIZE)), n, be32(e.abLength));
        if (gz) printf(", gzip of %u", be32(e.abName + 16));
        if (type == MERGE_TYPE_HOMEFILE && !gz && (e.abName[16] || e.abName[18]))
            printf(", nodes b %u:%u c %u:%u", e.abName[16], e.abName[17], e.abName[18], e.abName[19]);
        printf("\n");
        off += MERGE_ENTRY_SIZE + static_cast<off_t>(be32(e.abLength));
    }
    close(fd);
    return ok ? 0 : 1;
}

}  // namespace

// The installer's trace lines: on standard error with -v.
extern "C" int mt_printf(const char *fmt, ...) {
    if (!g_verbose) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stderr, fmt, ap);
    va_end(ap);
    return n;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "build") return build(argc - 2, argv + 2);
    if (cmd == "pack") return pack(argc - 2, argv + 2);
    if (cmd == "sign") return sign(argc - 2, argv + 2);
    if (cmd == "list") return list(argc - 2, argv + 2);
    return usage();
}
