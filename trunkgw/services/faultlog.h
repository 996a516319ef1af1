#ifndef SERVICES_FAULTLOG_H
#define SERVICES_FAULTLOG_H
/* The crash recorder's fault log /fault_log.txt, and the symbol map. */
#include <stddef.h>
#include <stdio.h>

#define FLT_COUNT   (-1)
#define FLT_MAXSIZE (-2)
#define FLT_CLEAR   (-3)
#define FLT_GETPC   (-4)
/* bytes FLT_GETPC writes: 8 characters and a NUL */
#define FLT_PC_SIZE 9

/* Room every caller of getsymbol provides for the line. */
#define SYM_LINE_MAX 256

#ifdef __cplusplus
extern "C" {
#endif

/* size: the bytes of buf.  A copy of records is cut to size - 1 bytes and
 * NUL-terminated; FLT_GETPC needs FLT_PC_SIZE.  FLT_MAXSIZE gives a size
 * that holds any one record with its stack dump. */
int getfaultlog(int code, int count, char *buf, int dump, size_t size);
int resizefaultlog(int keep);

int flt_getmax(FILE *file);
int flt_getsize(FILE *file);
int flt_move(FILE *file, int n);
int flt_read(FILE *file, int count, char *buf, int dump, size_t size);
int flt_getpc(FILE *file, char *buf);

/* line: SYM_LINE_MAX bytes; a longer map line is cut. */
int getsymbol(const char *text, char *line);
unsigned sym_getend(FILE *file);
int sym_getsymbol(FILE *file, unsigned addr, char *line);
int f_vfscanf(FILE *file, const char *fmt, ...);

#ifdef __cplusplus
}
#endif
#endif
