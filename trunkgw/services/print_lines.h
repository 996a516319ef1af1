#ifndef SERVICES_PRINT_LINES_H
#define SERVICES_PRINT_LINES_H
/* Print and input lines.  Writers hand text to a numbered print driver,
 * which queues it in a System V message queue and returns at once; the
 * console's line monitor drains the queues onto the channel line each
 * driver is routed to (LI_PrintAll) and moves keyboard characters from
 * each line into the queue of the input driver routed to it
 * (LI_PutCharAll).  Until UL_OpenLineDefault has run every driver is
 * closed and text handed to the front-ends is discarded. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LI_DRV_MAX     10

#define LI_PRN_MAIN    0      /* mt_printf, lm_printf, the line editor */
#define LI_PRN_VM      1      /* vm_printf, dm_printf, vp_printf */
#define LI_PRN_HTTP    2      /* ht_printf */
#define LI_PRN_SPARE   3
#define LI_INP_MAIN    0      /* mt_getchar, mt_flush, the console */

#define LI_MSG_TEXT_MAX 2048  /* text bytes one message carries at most */
#define LI_FMT_BUF      2048  /* formatting front-ends cut at 2047 chars */

/* System V key and type generator (the console takes its keys here too).
 * The counters, both 1 at start, are guarded by the generator's mutex. */
int32_t seed_genMsgKey(void);   /* 0x33550000 + (g_seedMsgId & 0xFFFF) */
int32_t seed_genMsgType(void);
extern int32_t g_seedMsgId, g_seedMsgType;

/* ---- print drivers (idx 0..9) ---- */
void LI_PrnInitialize(void);
int  LI_OpenPrint(int idx, int line, int size, int blocking);  /* 0 / -1 */
int  LI_ClosePrint(int idx);                                   /* 0 / -1 */
int  LI_GetPrintLine(int idx);                     /* line, -1 closed */
int  LI_ChangePrintLine(int idx, int line);        /* previous line, -1 */
void LI_ChangeAllPrintLine(int line);
void LI_RecoverBackupPrintLine(void);
/* op 0 ORs, op 1 ANDs the values into get-enable, put-enable, blocking */
void LI_ChangePrintState(int idx, int get, int put, int blocking, int op);
void LI_DisablePrintLine(int line, int except);    /* clears get-enable */
void LI_EnablePrintLine(int line, int except);     /* sets get-enable */
int  LI_PutStringPrn(int idx, const char *text, int len); /* bytes queued */
int  LI_PutCharPrn(int idx, int ch);               /* 1, 0, -1 */
/* dst must hold LI_MSG_TEXT_MAX bytes; answers the text length, 0, -1 */
int  LI_GetStringPrn(int idx, char *dst);
int  LI_PrintAll(int arg);                         /* 1 when anything written */

/* network copy of the print output: hooks, empty in this system */
void LI_PrintUdpTraceEvt(int arg);
void LI_PrintUdpTraceData(const char *text, int len);
int  LI_PrintInitUdpTrace(void);
int  LI_PrintSetupUdpTrace(void);
int  LI_PrintGetUdpTrace(void);

/* ---- input drivers (idx 0..9) ---- */
void LI_InpInitialize(void);
int  LI_OpenInput(int idx, int line, int size, int blocking);  /* 0 / -1 */
int  LI_CloseInput(int idx);                                   /* 0 / -2 */
int  LI_GetIputLine(int idx);                      /* line, -2 closed */
int  LI_ChangeIputLine(int idx, int line);         /* previous, -1, -2 */
void LI_ChangeInputState(int idx, int get, int put, int blocking, int op);
int  LI_LockInputLine(int idx);                    /* 0 / -1 */
int  LI_UnlockInputLine(int idx);                  /* 0 / -1 */
int  LI_GetInputMode(int idx);                     /* lock flag / -1 */
int  LI_PutCharInput(int idx);                     /* 1, 0, -2 */
int  LI_PutCharAll(int arg);
int  LI_GetCharInput(int idx, char *ch);           /* 0, -1, -2 */
void LI_ResetInput(int idx);

/* Default routing: print 0..3 and input 0 on the serial console. */
int  UL_OpenLineDefault(void);

/* ---- front-ends ---- */
int  mt_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int  lm_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int  mt_putstring(const char *text, int len);
int  mt_putchar(int ch);
int  mt_getchar(char *ch);
void mt_flush(void);
int  vm_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int  vm_printf_raw(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int  dm_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int  vp_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int  ht_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int  RdPsysTrcStackLog(void);

#ifdef __cplusplus
}
#endif
#endif
