#ifndef SERVICES_CONFIG_STORE_H
#define SERVICES_CONFIG_STORE_H
/* Configuration store: text values under text keys, kept in memory and
 * made durable by ConfigCommit into /home/config1 or /home/config2 in
 * turn.  Key names: services/config_keys.h. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_FILE_SIZE   8192
#define CONFIG_BLOCK       256
#define CONFIG_SEQ_MIN     4
#define CONFIG_SEQ_MAX     65278     /* 0xFEFE */
#define CONFIG_TEXT_MAX    99        /* characters of a name or value */

/* result codes */
#define CONFIG_OK          0
#define CONFIG_FULL        1
#define CONFIG_NOENTRY     2
#define CONFIG_TOOLONG     3
#define CONFIG_BUFSMALL    4
/* ConfigCommit only: the new file could not be written (or a file could
 * not be examined before); the changes stay in memory and a later commit
 * retries them */
#define CONFIG_EOPEN       (-1)
#define CONFIG_EWRITE      (-2)
#define CONFIG_ENOMEM      (-3)
#define CONFIG_ESYNC       (-4)

/* Record header inside the file image (name and value follow). */
typedef struct ConfigEntry {
    uint8_t  name_len;    /* strlen(name) + 1, 1..100 */
    uint8_t  value_len;   /* strlen(value) + 1, 2..100 */
    uint16_t reserved;
} ConfigEntry;

/* The file image header; the record list follows from byte 4. */
typedef struct ConfigFile {
    uint16_t crc;         /* EccCrc16(0) over bytes 2..8191 */
    uint16_t seq;         /* 4..65278 */
    uint8_t  list[CONFIG_FILE_SIZE - 4];
} ConfigFile;

int ConfigParamInit(void);
int ConfigGetParam(const char *name, char *buf, uint16_t len);
int ConfigSetParam(const char *name, const char *value);
int ConfigCommit(void);
int ConfigClearAll(void);
int ConfigGetParamName(int n, char *buf, uint16_t len);
int ConfigGetInfo(int *total, int *used);
int configTestFuncWrite(int which, int offset, const void *data, int len);

extern const uint16_t awEccCrc16Table[256];
uint16_t EccCrc16(uint16_t init, const void *data, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
