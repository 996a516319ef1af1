#ifndef SERVICES_COMM_CHANNEL_H
#define SERVICES_COMM_CHANNEL_H
/* Console channel layer: one set of character and string operations over
 * numbered channel lines, whatever carries them (the serial console, or a
 * line interface installed at run time for a remote TCP console), plus
 * the thin socket wrappers the console's TCP server uses. */
#include <stdint.h>
#include <sys/select.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMM_LINE_SDC0     0   /* serial console /dev/ttyS0 */
#define COMM_LINE_SDC1     1   /* second serial channel, never opened */
#define COMM_LINE_USER     2   /* first of the user lines 2..6 */
#define COMM_LINE_USER_MAX 5
#define COMM_LINE_MAX      (COMM_LINE_USER + COMM_LINE_USER_MAX)

#define COMM_ERR_NOLINE    (-51)   /* no such line or callback */
#define COMM_ERR_NOFREE    (-3)    /* all user lines in use */

typedef int  (*CommGetCharFn)(char *ch, void *data);
typedef int  (*CommPutCharFn)(int ch, void *data);
typedef int  (*CommGetStringFn)(char *buf, int size, void *data);
typedef int  (*CommPutStringFn)(const char *bytes, int len, void *data);
typedef int  (*CommRxCheckFn)(void *data);   /* 1 data, 0 none, <0 dead */
typedef void (*CommCloseFn)(void *data);

typedef struct CommLineIf {
    CommGetCharFn   getc_fn;
    CommPutCharFn   putc_fn;
    CommGetStringFn gets_fn;
    CommPutStringFn puts_fn;
    CommRxCheckFn   rxcheck_fn;
    CommCloseFn     close_fn;
    void           *data;      /* heap copy of the installer's bytes */
} CommLineIf;

extern CommLineIf *g_pLineFunc[COMM_LINE_USER_MAX];

int  COMM_Initialize(void);
void COMM_Uart_OnOff(int line, int on);
int  COMM_Get_PsuChar(char *ch);
int  COMM_Put_PsuChar(int ch);
int  COMM_Get_Char(int line, char *ch);
int  COMM_Get_Char_Echo(int line, char *ch, int crlf);
int  COMM_Put_Char(int line, int ch);
int  COMM_Get_String(int line, char *buf, int size);
int  COMM_Put_String(int line, const char *bytes, int len);
int  COMM_printf(int line, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int  COMM_Recv_Bytes(int line);
int  COMM_Reset_Receiver(int line);
CommLineIf *COMM_Open_Line_IF(int line, CommGetCharFn getc_fn, CommPutCharFn putc_fn,
                              CommGetStringFn gets_fn, CommPutStringFn puts_fn,
                              CommRxCheckFn rxcheck_fn, CommCloseFn close_fn,
                              const void *data, int size);
int  COMM_Close_Line_IF(int line);
int  COMM_Reset_Line_IF(int line);
int  COMM_Get_Line_Free(void);
int  COMM_Get_Baud_Rate(int line);
int  COMM_Set_Baud_Rate(int line);
int  COMM_Get_Parity(int line);
int  COMM_Get_Data_Bits(int line);
int  COMM_Get_Stop_Bits(int line);
int  COMM_Get_Flow_Control(int line);

/* Serial channel records; tty_* act on them. */
typedef struct SdcDev SdcDev;
extern SdcDev devSDC_0;
extern SdcDev devSDC_1;
int  tty_kbhit(SdcDev *dev);
int  tty_readch(SdcDev *dev);
void tty_writech(SdcDev *dev, int ch);

/* TCP line callbacks; private data = the socket descriptor (4 bytes). */
int  ETHER_Recv_Char(char *ch, void *data);
int  ETHER_Send_Char(int ch, void *data);
int  ETHER_Recv_Packet(char *buf, int size, void *data);
int  ETHER_Send_Packet(const char *bytes, int len, void *data);
int  ETHER_Check_Rx_Bytes(void *data);
void ETHER_Close(void *data);

/* Address record of vm_DataBind, host byte order. */
typedef struct VmDataAddr {
    uint16_t family;
    uint16_t port;
    uint32_t addr;
} VmDataAddr;

int  vm_DataSocket(void);
int  vm_DataBind(int sock, const VmDataAddr *addr);
int  vm_DataListen(int sock, int backlog);
int  vm_DataAccept(int sock, struct sockaddr *addr, socklen_t *len);
int  vm_DataFcntl(int fd, int cmd, long arg);
int  vm_DataCloseSocket(int fd);
int  vm_DataSend(int sock, const void *data, int len, int flags);
int  vm_DataRecv(int sock, void *buf, int size, int flags);
int  vm_DataGetpeername(int sock, struct sockaddr *addr, socklen_t *len);
int  vm_DataSelect(int n, fd_set *rd, fd_set *wr, fd_set *ex, int ticks);
void vm_DataSleep(int ms);
int  vm_DataIsConnected(int sock);
int  vm_DataRecvFrom(int sock, void *buf, int size, int flags);
int  vm_DataSendTo(int sock, const void *data, int len, int flags, const struct sockaddr *addr);
int  vm_DataSendToMac(int sock, const void *data, int len, int flags,
                      const struct sockaddr *addr, const uint8_t *mac);
int  vm_DataAddrCopy(void *dst, const void *src);
int  vm_DataSetkeepalive(int sock, int on);

#ifdef __cplusplus
}
#endif
#endif
