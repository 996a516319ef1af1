// The installer.  An image is checked whole before anything of it is
// installed: the board-revision rule, the CRC-32 and length of everything
// after the header, one walk over the entry headers, and, once
// /etc/image_verify.pem exists, the signature.  Then the entries are
// installed in file order; one that fails ends the install and what came
// before it stays (there is no rollback).
//
// The application program goes to the image slot that is not running, and
// /etc/autoload, which names the slot the board starts, is replaced
// atomically (temporary file, rename), so a power cut leaves it naming
// either the old slot or the new, complete one.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "main/gw_board.h"
#include "services/bootenv.h"
#include "services/print_lines.h"
#include "web/merge/merge.h"
#include "web/merge/merge_internal.h"
#include "web/web_sleep.h"

std::atomic<int32_t> giActiveWorkingRomDir{-1};
std::atomic<uint32_t> g_InvalidNandSize{0};

namespace {

using merge::Entry;

constexpr size_t kAutoloadMax = 1023;
constexpr const char *kAutoloadTmp = "/etc/autoload.tmp";

// Image codes and the board issues above which their images are refused.
struct RevisionRule {
    const char *code;
    unsigned max_issue;
};
constexpr RevisionRule kRevisionRules[] = {{"73V", 4}, {"74V", 2}, {"73F", 2}, {"73N", 2},
                                           {"73J", 2}, {"73D", 2}, {"71K", 2}};

bool revision_refused(uint8_t issue) {
    for (const RevisionRule &r : kRevisionRules)
        if (strcmp(FTP_ROM_FILENAME, r.code) == 0) return issue > r.max_issue;
    return false;
}

struct Install {
    const char *dir;
    const char *image;
    int fd;
    std::string out;  // output path of the entry being installed
    bool boot = false, kernel = false;
};

bool exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool extract(Install &in, const Entry &e) {
    return ExtractFromMergedFile(&in.fd, in.out.c_str(), e.length, e.compress, in.image, e.h.abName) == 1;
}

void extract_success(const Install &in) {
    MergeFile_printf("DeMerge:: Merged File [%s] extract success \r\n", in.out.c_str());
}

// /etc/autoload names slot: written beside it, synced, renamed over it.
bool write_autoload(const char *slot) {
    if (exists(kAutoloadTmp)) unlink(kAutoloadTmp);
    int fd = open(kAutoloadTmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    int n = static_cast<int>(strlen(slot));
    bool ok = MergeFileWrite(fd, n, slot) == n && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(kAutoloadTmp, MERGE_AUTOLOAD) == 0;
    if (!ok) {
        unlink(kAutoloadTmp);
        return false;
    }
    merge::sync_dir("/etc");
    return true;
}

bool install_approm(Install &in, const Entry &e) {
    const bool to_slot2 = GetActiveWorkingRomDir() == 1;
    const char *slot = to_slot2 ? MERGE_ROM_SLOT2 : MERGE_ROM_SLOT1;
    if (!exists(slot)) {
        uint32_t room = MergeGetDirFreeSize(to_slot2 ? "/home/http" : "/home");
        if (room <= e.size()) {
            MergeFile_printf("DeMerge:: [APPROM] Not enought free size [%ld <==> %ld] \r\n", static_cast<long>(e.size()),
                             static_cast<long>(room));
            return false;
        }
    }
    web_sleep_us(merge::kPiecePause);
    if (exists(slot)) MergeFileRemove(slot);
    in.out = slot;
    if (!extract(in, e)) {
        MergeFile_printf("DeMerge:: Merged File [%s] extract error \r\n", slot);
        return false;
    }
    extract_success(in);
    chmod(slot, 0755);
    // the slot file is on storage (the extraction synced it) before
    // /etc/autoload may name it
    if (write_autoload(slot))
        MergeFile_printf("DeMerge:: new executable rom is the %s \r\n", slot);
    else
        MergeFile_printf("DeMerge:: Autoload Config file open error! \r\n");
    return true;
}

// Types 6 and 7: a plain name in /etc or /home.
bool install_named(Install &in, const Entry &e, const char *dir) {
    std::string name = e.name();
    if (!merge::plain_name(name.data(), name.size())) {
        MergeFile_printf("DeMerge:: Merged File [%d] entry error \r\n", e.type);
        return false;
    }
    in.out = std::string(dir) + "/" + name;
    if (exists(in.out.c_str())) MergeFileRemove(in.out.c_str());
    if (!extract(in, e)) return false;
    extract_success(in);
    return true;
}

void make_node(const std::string &name, bool block, uint8_t major_no, uint8_t minor_no) {
    std::string path = "/dev/" + name + (block ? "b" : "c");
    if (exists(path.c_str())) unlink(path.c_str());
    bool ok = mknod(path.c_str(), (block ? S_IFBLK : S_IFCHR) | 0600, makedev(major_no, minor_no)) == 0;
    if (block)
        MergeFile_printf(ok ? "DeMerge:: Make Block Device [%s] success\r\n" : "DeMerge:: Make Block Device [%s] error \r\n",
                         path.c_str());
    else
        MergeFile_printf(ok ? "DeMerge:: Make Character Device [%s] success\r\n"
                            : "DeMerge:: Make Character Device [%s] error \r\n",
                         path.c_str());
}

bool install_homefile(Install &in, const Entry &e) {
    if (!install_named(in, e, "/home")) return false;
    // a gzip entry's bytes 16-19 are its length, no device numbers
    if (e.gzip()) return true;
    std::string name = e.name();
    size_t ko = name.find(".ko");
    if (ko != std::string::npos) name.resize(ko);
    const uint8_t *dev = e.h.abName + 16;
    if (dev[0]) make_node(name, true, dev[0], dev[1]);
    if (dev[2]) make_node(name, false, dev[2], dev[3]);
    return true;
}

bool install_html(Install &in, const Entry &e) {
    const char *v = e.h.acVersion;
    for (int i = 0; i < MERGE_VERSION_SIZE; ++i)
        if (v[i] == '/' || v[i] == '\0') {  // the version names the pack file
            MergeFile_printf("DeMerge:: Merged File [%d] entry error \r\n", e.type);
            return false;
        }
    char name[32];
    snprintf(name, sizeof name, "QZ71R%c%c%c%c.rom", v[0], v[1], v[2], v[3]);
    in.out = std::string(in.dir) + "/" + name;
    if (!extract(in, e)) return false;
    if (_HttpCommonHtmlProcess(in.out.c_str()) == 1)
        extract_success(in);
    else
        MergeFile_printf("DeMerge:: Merged File [%s] extract fail \r\n", in.out.c_str());
    MergeFileRemove(in.out.c_str());
    return true;
}

bool install_script(Install &in, const Entry &e) {
    in.out = "/home/http/execute.sh";
    if (!extract(in, e)) {
        MergeFile_printf("DeMerge:: Shell Script [%s] Write Fail!!!!  \r\n", in.out.c_str());
        return false;
    }
    chmod(in.out.c_str(), 0755);
    system("/bin/sh /home/http/execute.sh");  // its status is not examined
    MergeFileRemove(in.out.c_str());
    MergeFile_printf("DeMerge:: Shell Script [%s] Write success  \r\n", in.out.c_str());
    return true;
}

bool install_tar(Install &in, const Entry &e) {
    in.out = "/execute.tar";
    if (!extract(in, e)) {
        MergeFile_printf("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", in.out.c_str());
        return false;
    }
    int st = system("tar -xvf /execute.tar");
    MergeFileRemove(in.out.c_str());
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        MergeFile_printf("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", in.out.c_str());
        return false;
    }
    MergeFile_printf("DeMerge:: TAR [%s] Write success  \r\n", in.out.c_str());
    return true;
}

bool install_thirdparty(Install &in, const Entry &e) {
    in.out = "/home/http/thirdparty.rom";
    if (!extract(in, e)) {
        MergeFile_printf("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", in.out.c_str());
        return false;
    }
    MergeFile_printf("DeMerge:: TAR [%s] Write success  \r\n", in.out.c_str());
    PrcoessThirdparty(in.out.c_str(), e.length);
    web_sleep_us(merge::kPiecePause);
    MergeFileRemove(in.out.c_str());
    return true;
}

bool install_entry(Install &in, const Entry &e) {
    switch (e.type) {
    case MERGE_TYPE_ARMBOOT:
        return (in.boot = merge::install_armboot(in.fd, e));
    case MERGE_TYPE_KERNEL:
        return (in.kernel = merge::install_kernel(in.fd, e));
    case MERGE_TYPE_BOOTAPP:
        in.out = std::string(in.dir) + "/bootapp.rom";
        if (!extract(in, e)) return false;
        extract_success(in);
        return true;
    case MERGE_TYPE_DSP:
        MergeFile_printf("DeMerge:: Currently doesnot support DSP upgrade \r\n");
        return false;
    case MERGE_TYPE_CSP:
        MergeFile_printf("DeMerge:: Currently doesnot support CSP upgrade \r\n");
        return false;
    case MERGE_TYPE_HTML:
        return install_html(in, e);
    case MERGE_TYPE_APPROM:
        return install_approm(in, e);
    case MERGE_TYPE_ETCFILE:
        return install_named(in, e, "/etc");
    case MERGE_TYPE_HOMEFILE:
        return install_homefile(in, e);
    case MERGE_TYPE_SCRIPT:
        return install_script(in, e);
    case MERGE_TYPE_TAR:
        return install_tar(in, e);
    case MERGE_TYPE_THIRDPARTY:
        return install_thirdparty(in, e);
    default:  // the signature, checked before the walk
        return true;
    }
}

// Steps after the revision rule: 1 all installed, 0 failure.
int install(Install &in, const MergeFileHeader &hdr) {
    int32_t len = 0;
    uint32_t crc = GetFileCRC32(in.fd, MERGE_HEADER_SIZE, &len);
    uint32_t want_crc = merge::be32(hdr.abCrc), want_len = merge::be32(hdr.abLength);
    if (crc != want_crc || len < 0 || static_cast<uint32_t>(len) != want_len) {
        MergeFile_printf("DeMerge:: Merged File CRC error CRC [%08x <> %08x] size [%d <> %d] \r\n", crc, want_crc,
                         static_cast<int>(want_len), static_cast<int>(len));
        return 0;
    }
    std::vector<Entry> entries;
    if (!merge::walk_entries(in.fd, hdr, entries)) return 0;
    if (exists(MERGE_VERIFY_KEY) && !merge::signature_ok(in.fd, hdr, entries, MERGE_VERIFY_KEY)) {
        MergeFile_printf("DeMerge:: Merged File signature error \r\n");
        return 0;
    }
    in.out.clear();
    for (const Entry &e : entries) {
        MergeEntryHeader h;
        if (!merge::read_at(in.fd, e.header, &h, sizeof h)) {
            MergeFile_printf("DeMerge:: Merged File [%s] Header read error \r\n", in.out.c_str());
            return 0;
        }
        in.out = std::string(in.dir) + "/";
        if (!install_entry(in, e)) return 0;
        web_sleep_us(merge::kPiecePause);
    }
    return 1;
}

}  // namespace

extern "C" int DeMergeFile(const char *dir, const char *image, int del) {
    if (!image) {
        MergeFile_printf("DeMerge:: DeMergeFile() Arg error \r\n");
        return 0;
    }
    int fd = MergeFileOpen(image, O_RDONLY);
    if (fd < 0) return 0;
    Install in{dir ? dir : "/home/http", image, fd, {}};
    MergeFileHeader hdr;
    int result = 0;
    if (!merge::read_full(fd, &hdr, sizeof hdr)) {
        MergeFile_printf("DeMerge:: Merged File read error \r\n");
    } else if (hdr.bRevision == 0 && revision_refused(g_oBoardIssue)) {
        MergeFileClose(fd);
        if (del) MergeFileRemove(image);
        g_InvalidNandSize.store(1);
        mt_printf("DeMerge:: mismatch g_oBoardIssue(%d) with Revision(%d)\r\n", g_oBoardIssue, hdr.bRevision);
        return -2;
    } else {
        result = install(in, hdr);
    }
    if (in.fd >= 0) MergeFileClose(in.fd);
    if (del) MergeFileRemove(image);
    if (in.boot || in.kernel) {
        printf("DeMergeFile: update, boot=%d, kernel=%d\n\r", in.boot ? 1 : 0, in.kernel ? 1 : 0);
        fflush(stdout);
        setbootenv("CSP_sdram_base", "16");
        setbootenv("CSP_sdram_size", "16");
    }
    return result;
}

extern "C" int GetWorkingRomDir(void) {
    std::string text;
    if (!merge::read_small_file(MERGE_AUTOLOAD, kAutoloadMax, text)) text.clear();
    text.resize(strnlen(text.c_str(), text.size()));
    MergeFile_printf("Current Working Image is %s\r\n", text.c_str());
    return text == MERGE_ROM_SLOT1 ? 1 : 2;
}

extern "C" int GetActiveWorkingRomDir(void) {
    int32_t v = giActiveWorkingRomDir.load();
    if (v >= 0) return v;
    int32_t expected = -1;
    giActiveWorkingRomDir.compare_exchange_strong(expected, GetWorkingRomDir());
    return giActiveWorkingRomDir.load();
}

extern "C" void PrcoessThirdparty(const char *, uint32_t) {}
