#ifndef WEB_MERGE_MERGE_H
#define WEB_MERGE_MERGE_H
/* The merged firmware image and its installer.  An image is a 32-byte
 * header and typed entries, each a 36-byte entry header directly followed
 * by its stored data; all integers big-endian.  The installer DeMergeFile
 * checks an image against the board (revision rule, CRC-32, length, the
 * entry headers, a signature once a verification key is installed) and
 * installs its entries in file order: into flash, into an application
 * image slot, or into files.  Two file packs share one layout: the
 * web-page pack (carried in an entry) and the voice-prompt pack (uploaded
 * on its own).  The writers build images and packs (the build tool
 * mkmerge; nothing on the board calls them). */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

/* the board's firmware image code: names images ("??71K*") and the rule */
#define FTP_ROM_FILENAME "71K"

#define MERGE_HEADER_MAGIC "QeltoROM"
#define MERGE_ENTRY_MAGIC  "ZKPU"
#define MERGE_HEADER_SIZE  32
#define MERGE_ENTRY_SIZE   36
#define MERGE_NAME_SIZE    20
#define MERGE_VERSION_SIZE 4
#define MERGE_COMPRESS_GZIP 1   /* any other value: stored as it is */
#define MERGE_PIECE        16384

/* entry types */
#define MERGE_TYPE_ARMBOOT    0   /* boot loader: flash from offset 0 */
#define MERGE_TYPE_BOOTAPP    1   /* bootapp.rom in the target directory */
#define MERGE_TYPE_DSP        2   /* refused */
#define MERGE_TYPE_CSP        3   /* refused */
#define MERGE_TYPE_HTML       4   /* web-page pack, unpacked into /home/http */
#define MERGE_TYPE_APPROM     5   /* application program: the inactive image slot */
#define MERGE_TYPE_ETCFILE    6   /* /etc/<name> */
#define MERGE_TYPE_HOMEFILE   7   /* /home/<name>, then device nodes */
#define MERGE_TYPE_KERNEL     8   /* kernel: flash from offset 0x80000 */
#define MERGE_TYPE_SCRIPT     9   /* run by the shell */
#define MERGE_TYPE_TAR        10  /* unpacked by tar */
#define MERGE_TYPE_THIRDPARTY 11  /* handed to PrcoessThirdparty */
#define MERGE_TYPE_SIGNATURE  12  /* last entry: Ed25519 signature of the image */
#define MERGE_TYPE_MAX        MERGE_TYPE_SIGNATURE

#define MERGE_FLASH_KERNEL   0x80000
#define MERGE_FLASH_ENV      0x3F2000  /* where the boot loader keeps its environment */

/* The signature entry: 64 bytes of an Ed25519 (RFC 8032) signature over
 * MERGE_SIG_PREFIX (11 bytes, its NUL included) followed by the SHA-256 of
 * header bytes 0-15 and of every byte from offset 32 up to the signature
 * entry's own header.  Checked once the public key file exists. */
#define MERGE_SIG_PREFIX    "TGIMG-SIG1"
#define MERGE_SIG_PREFIX_LEN 11
#define MERGE_SIG_SIZE      64
#define MERGE_SIG_MSG_LEN   (MERGE_SIG_PREFIX_LEN + 32)
#define MERGE_VERIFY_KEY    "/etc/image_verify.pem"

/* application image slots and the start file */
#define MERGE_ROM_SLOT1     "/home/trunkgw1.rom"
#define MERGE_ROM_SLOT2     "/home/http/trunkgw2.rom"
#define MERGE_AUTOLOAD      "/etc/autoload"

typedef struct MergeFileHeader {
    char    acMagic[8];      /* "QeltoROM", no NUL */
    uint8_t abZero0[2];
    uint8_t bRevision;       /* 0: the board-revision rule applies */
    uint8_t bZero1;
    uint8_t abZero2[4];
    uint8_t abCount[2];      /* entry count */
    uint8_t abZero3[2];
    uint8_t abZero4[4];
    uint8_t abLength[4];     /* bytes after the header */
    uint8_t abCrc[4];        /* zlib crc32 (initial 0) of those bytes */
} MergeFileHeader;

typedef struct MergeEntryHeader {
    char    acMagic[4];      /* "ZKPU" */
    uint8_t abType[2];
    uint8_t abCompress[2];
    char    acVersion[MERGE_VERSION_SIZE];
    /* a name ended by NUL or filling the field; bytes 16-19 are the
     * uncompressed length of a gzip entry, and the device numbers of a
     * type-7 entry (block major, minor, character major, minor) */
    uint8_t abName[MERGE_NAME_SIZE];
    uint8_t abLength[4];     /* stored data length */
} MergeEntryHeader;

/* ---- installer ---- */

/* 1 every entry installed, 0 failure, -2 refused by the board-revision
 * rule.  With bDelete the image is deleted once it was opened. */
int DeMergeFile(const char *pchTargetDir, const char *pchMergedFile, int bDelete);
/* Copies the current entry's data (dwLength stored bytes) into a new file;
 * a gzip entry reopens the image into *piFd, positioned after the entry.
 * 1 or 0. */
int ExtractFromMergedFile(int *piFd, const char *pchOutFile, uint32_t dwLength, uint16_t wCompress,
                          const char *pchMergedFile, const uint8_t *pbName);
/* Unpacks a web-page pack into /home/http (the pack stays); 1 or 0. */
int _HttpCommonHtmlProcess(const char *pchPack);
/* Unpacks a voice-prompt pack into /nand1/ppt/<set>; deletes the pack
 * whenever it could be opened.  1 or 0. */
int VSFPromptProcess(int iSet, const char *pchPack);
/* 1 when /etc/autoload names slot 1, else 2; the active one is the first
 * answer of the process, cached in giActiveWorkingRomDir (-1: not read). */
int GetWorkingRomDir(void);
int GetActiveWorkingRomDir(void);
/* CRC-32 (zlib, initial 0) of the file from dwStart to its end; *piLength
 * gets the bytes covered, or -1 when reading failed; the descriptor is left
 * at offset 0. */
uint32_t GetFileCRC32(int iFd, uint32_t dwStart, int32_t *piLength);
/* Free bytes of the directory's file system, 0xFFFFFFFF at most; 0 when
 * the directory cannot be opened or its statistics fail. */
uint32_t MergeGetDirFreeSize(const char *pchDir);
/* The hook of third-party entries; nothing here. */
void PrcoessThirdparty(const char *pchPath, uint32_t dwLength);
/* One trace line through mt_printf (cut at 1023 characters). */
int MergeFile_printf(const char *pchFormat, ...) __attribute__((format(printf, 1, 2)));

/* File wrappers of the installer and the web server.  Opens never follow
 * a symbolic link; a create with read-write deletes an existing file
 * first and makes a new one, mode 0644. */
int MergeFileOpen(const char *pchPath, int iFlags);
int MergeFileRead(int iFd, int iSize, void *pvBuffer);
int MergeFileWrite(int iFd, int iCount, const void *pvData);
off_t MergeFileSeek(int iFd, off_t offset, int iWhence);
int MergeFileClose(int iFd);
int MergeFileRemove(const char *pchPath);

/* Ed25519 over a message with a PEM public key: 1 valid, 0 not (also for
 * a key that is no Ed25519 public key). */
int MergeVerifyEd25519(const void *pvPem, size_t pemLength, const uint8_t *pbMsg, size_t msgLength,
                       const uint8_t *pbSig);

/* ---- writers (the build side) ---- */

typedef struct MergeFileEntry {
    char     acSource[256];
    uint16_t wType;
    uint16_t wCompress;
    char     acVersion[MERGE_VERSION_SIZE];
    uint8_t  abName[MERGE_NAME_SIZE];
} MergeFileEntry;

#define MERGE_LIST_MAX 50
typedef struct MergeFileList {
    MergeFileEntry astEntry[MERGE_LIST_MAX];
    char           acOutput[256];
    uint8_t        bRevision;
} MergeFileList;

/* Writes one entry header and the source's whole content to fdOut.  A gzip
 * entry's source is one gzip stream; its uncompressed length goes into name
 * bytes 16-19 (so a type-7 entry with device numbers is refused gzip).
 * Types 6 and 7 take the source's base name into the name field.  Returns
 * the source length, or -1. */
int AddToMergeFile(int iFdOut, const char *pchSource, uint16_t wType, uint16_t wCompress, const char *pchVersion,
                   const uint8_t *pbName);
/* Builds the image named in the list from its first iCount entries, in
 * "MergeTemp.dat" of the work directory (the current one when NULL).  1 or 0. */
int MergeFile(const MergeFileList *pList, int iCount, const char *pchWorkDir);
/* kind 0 a web-page pack, 1 a voice-prompt pack, of the plain files of a
 * directory, with the end-marker trailer.  1 or 0. */
int MakeHtmlMergeFile(const char *pchSourceDir, const char *pchTarget, int iKind);
/* Appends the signature entry made with the PEM private key and rewrites
 * count, length and CRC.  1 or 0. */
int MergeSignFile(const char *pchImage, const char *pchKeyPath);

#ifdef __cplusplus
}
/* the active slot, cached for the life of the process (-1: not read) */
extern std::atomic<int32_t> giActiveWorkingRomDir;
/* 1 once an image was refused by the board-revision rule; never cleared */
extern std::atomic<uint32_t> g_InvalidNandSize;
static_assert(sizeof(MergeFileHeader) == MERGE_HEADER_SIZE, "MergeFileHeader is 32 bytes");
static_assert(sizeof(MergeEntryHeader) == MERGE_ENTRY_SIZE, "MergeEntryHeader is 36 bytes");
static_assert(offsetof(MergeFileHeader, bRevision) == 10 && offsetof(MergeFileHeader, abCount) == 16 &&
                  offsetof(MergeFileHeader, abLength) == 24 && offsetof(MergeFileHeader, abCrc) == 28,
              "MergeFileHeader layout");
static_assert(offsetof(MergeEntryHeader, abType) == 4 && offsetof(MergeEntryHeader, abCompress) == 6 &&
                  offsetof(MergeEntryHeader, acVersion) == 8 && offsetof(MergeEntryHeader, abName) == 12 &&
                  offsetof(MergeEntryHeader, abLength) == 32,
              "MergeEntryHeader layout");
#endif
#endif
