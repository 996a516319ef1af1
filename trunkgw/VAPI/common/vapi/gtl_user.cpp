// The application's side of the transport: the board's device table and
// the host interfaces it names.  Only device 0, the DSP of this board on
// eth1, is ever opened; rows 1-9 describe further DSPs behind eth0.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "VAPI/common/vapi/gtl.h"

namespace {

#define HOST_MAC_DEFAULT {0x00, 0x00, 0x0A, 0x01, 0xB7, 0xDA}
// Rows 1-9 differ only in the device id and the last byte of the device MAC, 0x55 + n: row 3 ends
// in 0x58. Each needs a boot, takes the default channel count (its own maximum stays 0) and
// requires acknowledgement.
#define ROW(n)                                                                                             \
    {nullptr, GTL_ITF_DSPE, n, 1, 0, 1, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55 + n}, HOST_MAC_DEFAULT, "eth0", 1}

// Kept apart from the served table, which is written to at run time; USR_SetDeviceTable copies
// these rows back over it.
constexpr SDSPEUserData kFixedRows[10] = {
    {nullptr, GTL_ITF_DSPE, 0, 0, 0, 1, 0, {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E}, HOST_MAC_DEFAULT, "eth1", 1},
    ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9),
};
#undef ROW
#undef HOST_MAC_DEFAULT

SDSPEUserData *g_rows = astDSPEUserData;  // the table USR_QueryDeviceEnumerate serves
uint32_t g_nrows = 10;

}  // namespace

SDSPEUserData astDSPEUserData[10] = {
    kFixedRows[0], kFixedRows[1], kFixedRows[2], kFixedRows[3], kFixedRows[4],
    kFixedRows[5], kFixedRows[6], kFixedRows[7], kFixedRows[8], kFixedRows[9],
};

extern "C" uint16_t GetDefaultMaxChnls(uint8_t dev_type) {
    switch (dev_type) {
    case 0:
    case 1: return 400;
    case 2: return 256;
    default: return 0;
    }
}

extern "C" int GetHostMac(const char *name, uint8_t *mac) {
    if (!name || !mac) {
        UT_ErrorLog(UT_MOD_GTL, "GetHostMac: EthName/pcHostMacAddr passed to the function is NULL\n");
        return -1;
    }
    int rc = UT_GetIfHwAddr(name, mac);
    if (rc == 1) {
        UT_ErrorLog(UT_MOD_GTL, "GetHostMac: Socket:%s errno = %d", strerror(errno), errno);
        return -1;
    }
    if (rc == 2) {
        UT_ErrorLog(UT_MOD_GTL, "GetHostMac: IOCTL:%s", strerror(errno));
        return -1;
    }
    return 0;
}

// Relinks the rows on every call, so the list follows whatever array USR_SetDeviceTable put in
// place. A failed MAC query is only a warning: the row is served all the same. An empty table
// gives NULL.
extern "C" SDSPEUserData *USR_QueryDeviceEnumerate(void) {
    if (g_nrows == 0) return nullptr;
    for (uint32_t i = 0; i < g_nrows; ++i) {
        SDSPEUserData &row = g_rows[i];
        row.pstNext = i + 1 < g_nrows ? &g_rows[i + 1] : nullptr;
        if (GetHostMac(row.pcItfName, row.aucHostMac) != 0)
            UT_LOG(UT_MOD_APP, UT_SEV_WARNING, "GetHostMac returned FAILURE so using default HostMAC\n");
        const uint8_t *m = row.aucHostMac;
        printf("Devid = %d Host Mac = %x %x %x %x %x %x ", static_cast<int>(i), m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    fflush(stdout);
    return &g_rows[0];
}

extern "C" void USR_SetDeviceTable(SDSPEUserData *rows, uint32_t n) {
    if (rows) {
        g_rows = rows;
        g_nrows = n;
        return;
    }
    // Copying the whole table also undoes the links and host MACs that an earlier enumeration
    // wrote into these rows.
    memcpy(astDSPEUserData, kFixedRows, sizeof kFixedRows);
    g_rows = astDSPEUserData;
    g_nrows = 10;
}
