#ifndef VAPI_VCORE_BOOT_H
#define VAPI_VCORE_BOOT_H
/* The device machines: boot, boot MAC assignment, core-dump preparation and
 * memory read, all on the device's supervisor channel and all speaking to
 * the DSP's boot loader (boot-form commands, answers in boot form on
 * channel 0).  This system's DSP needs no boot; the machines serve devices
 * whose table row asks for one.
 *
 * The boot format: the image begins with twelve little-endian u32
 * (SBootRecord); the sections it names must lie inside the image (else
 * VAPI_ERR_INVALID_IMAGE) and are downloaded code, data, FAT, in pieces of
 * the device's chunk; the checksum is the u32 sum of every byte
 * downloaded; a boot-loader answer carries the boot function in word 0,
 * its status in word 1 (0 done) and read data from word 2 on (memory in
 * network order, only the bytes asked); the program's supervisor-ready
 * report follows the start's answer. */
#include <stddef.h>
#include <stdint.h>

#include "VAPI/common/vapi/vcore.h"

/* The image header, converted: the download record of a boot. */
struct SBootRecord {
    uint32_t uiImageEnd;              /* image bytes the sections lie in */
    int32_t iCodeBytesToLoad;
    uint32_t uiCodeLoadAddr;
    uint32_t uiCodeImageOffset;
    int32_t iDataBytesToLoad;
    uint32_t uiDataLoadAddr;
    uint32_t uiDataImageOffset;
    int32_t iFatBytesToLoad;
    uint32_t uiFatLoadAddr;
    uint32_t uiFatImageOffset;
    uint32_t uiFatOffset;             /* zero-initialised bytes after the data section */
    uint32_t uiEntryOffset;           /* program start = uiCodeLoadAddr + uiEntryOffset */
};
static_assert(sizeof(SBootRecord) == 48, "download record");

/* Answers of the boot loader and the program's first report. */
#define VCORE_BOOT_ANS_TYPE 20        /* with class DSP_CLASS_BOOT (reversed on PCI and POS) */
#define VCORE_SUPVSR_READY_TYPE 0xD4  /* class DSP_CLASS_SUPVSR_READY, function 0 */
#define VCORE_SUPVSR_READY_OK 0xFFFF  /* its word 1 */

/* bytes of a memory-read piece by interface type */
#define VCORE_DUMP_PIECE_DSPE 1400
#define VCORE_DUMP_PIECE_OTHER 256

/* VCORE_BootDevice's input block: the image copy (released with the block
 * by VCORE_ReleaseBootInput), then the machine's own. */
struct SBootInput {
    uint32_t uiImageSize;
    uint8_t *pucImage;
    SBootRecord stRecord;
    uint32_t uiStep;                  /* the step the awaited answer belongs to */
    uint32_t uiSection;               /* download: 0 code, 1 data, 2 FAT */
    uint32_t uiSent;                  /* bytes of the section sent */
    uint32_t uiPiece;                 /* bytes of the piece in flight */
    uint32_t uiChecksum;
};

/* VCORE_ReadDeviceMemory's input block (the buffer is the blocked caller's). */
struct SDumpInput {
    uint8_t *pucBuffer;
    uint32_t uiBufferLen;
    uint32_t *puiBytesRead;
    uint32_t uiAreaBase;
    uint32_t uiAreaSize;
    uint32_t uiOffset;
    uint32_t *puiEnd;
    uint32_t uiDone;                  /* the machine's: bytes copied */
    uint32_t uiAsked;                 /* bytes of the piece in flight */
};

extern "C" {

int32_t VCORE_BootDevice(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_AssignBootMAC(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_SetDeviceForDump(SVapiChnl *chnl, SGtlMsg *msg);
int32_t VCORE_ReadDeviceMemory(SVapiChnl *chnl, SGtlMsg *msg);
/* The header words are little-endian in the image: swapped on a
 * big-endian host only. */
void VCORE_ProcessAifHeader(SBootRecord *hdr);
void VCORE_ReleaseBootInput(void *input);

}  // extern "C"

#endif
