#ifndef PAL_PAL_H
#define PAL_PAL_H
/* The user-space boundary: what the board image, models and tests use to
 * set up and observe the platform.  trunkgw's own code never includes it:
 * it calls open/ioctl/msgget/system... and the host build wraps them. */
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "include/board_priv.h"
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- board root: the board's "/" (default: the cwd at first use) ---- */
void        pal_set_board_root(const char *dir);
const char *pal_board_root(void);
/* Maps a path the system's code names to the host path it reaches.
 * Paths are normalised first (".." stops at the board's "/"); relative
 * ones count from the cwd inside the root (from "/" when the cwd is
 * outside it); a host path already inside the root stays.  Host paths
 * kept: /proc/net, /proc/sys/net, /proc/self (not its root link),
 * /dev/null, /dev/zero, /dev/urandom, /dev/random, /dev/tty, /dev/pts.
 * Device nodes and /proc/driver files name where the root would hold
 * them (no file is there: opens reach the facade).
 * Returns 0, or -1 with errno (ENAMETOOLONG). */
int         pal_map_path(const char *path, char *out, size_t outlen);

/* ---- board devices ----
 * The node table: an open of a node reaches the character device its
 * major names (registered with register_chrdev in the facade).  mknod of
 * a character or block node on a board path adds a node (stat shows its
 * kind and numbers), unlink removes it.  The board has no block drivers:
 * an open of a block node fails with ENXIO. */
#define PAL_MAJOR_NETRELAYC 238
#define PAL_MAJOR_BOOTENV   240
#define PAL_MAJOR_DEVGPIO   245
#define PAL_MAJOR_FRAMERDRV 247
#define PAL_MAJOR_MEM       1
#define PAL_MINOR_MEM       1
int  pal_add_device_node(const char *board_path, unsigned major, unsigned minor);
int  pal_remove_device_node(const char *board_path);
/* Non-zero when fd is a board device descriptor (its major in *major). */
int  pal_fd_is_device(int fd, unsigned *major);
/* The host pty behind /dev/ttyS0 (NULL: none, /dev/ttyS0 is a board file).
 * Without a call, the environment variable TG_CONSOLE_TTY names it. */
void pal_set_console_tty(const char *host_path);

/* ---- clocks ----
 * CLOCK_MONOTONIC (and CLOCK_MONOTONIC_RAW/BOOTTIME) is the host's unless
 * a test switches it to virtual time; CLOCK_REALTIME, gettimeofday and
 * time() are the host's plus an offset that settimeofday/stime/
 * clock_settime move (the host clock is never set).  sem_timedwait,
 * sem_clockwait, pthread_cond_timedwait and clock_nanosleep to an absolute
 * time count their deadlines on these clocks: under virtual time such a
 * wait expires only once pal_clock_advance has passed its deadline.
 * pthread_cond_timedwait may return 0 without a signal (a spurious
 * wake-up) before its deadline, as POSIX allows: callers loop on their
 * predicate. */
void     pal_clock_set_virtual(int on, uint64_t start_ns);
void     pal_clock_advance(uint64_t ns);
uint64_t pal_clock_monotonic_ns(void);
int64_t  pal_clock_realtime_offset_ns(void);

/* ---- private requests of the board's Ethernet driver ----
 * Requests 0x89F0-0x89FF on any descriptor but a board device's (a
 * device's requests go to its driver), and the socket option
 * SO_PRIV_CONNSTATE, are answered by the handler registered for them;
 * without one they fail with EOPNOTSUPP.  A handler returns like libc
 * (>= 0, or -1 with errno set).  Numbers: include/board_priv.h. */
typedef int (*pal_priv_ioctl_fn)(int fd, unsigned long request, void *arg);
int pal_register_priv_ioctl(unsigned long request, pal_priv_ioctl_fn fn);
typedef int (*pal_priv_sockopt_fn)(int fd, int level, int name, void *val, socklen_t *len);
int pal_register_priv_sockopt(int level, int name, pal_priv_sockopt_fn fn);
/* setsockopt of a private option goes to its set handler (EOPNOTSUPP
 * without one).  Options at level SOL_DSPE never reach the host either;
 * name PAL_SOCKOPT_ANY registers for every name of a level. */
typedef int (*pal_priv_setsockopt_fn)(int fd, int level, int name, const void *val, socklen_t len);
int pal_register_priv_setsockopt(int level, int name, pal_priv_setsockopt_fn fn);
#define PAL_SOCKOPT_ANY (-1)
/* Registers the platform's own handlers (platform/pal/builtin_hooks.cpp);
 * the dispatchers call it once before the first request, so a later
 * registration replaces a built-in one. */
void pal_install_builtin_hooks(void);
/* Tests: forgets every private-request and option handler, the DSP socket
 * factory and the board commands registered so far; the built-in handlers
 * are installed again. */
void pal_reset_registrations(void);
/* The built-in SO_PRIV_CONNSTATE handler: 0 while the TCP peer is
 * connected (ESTABLISHED), PRIV_CONNSTATE_GONE once it closed or the
 * connection is gone. */
int pal_connstate_sockopt(int fd, int level, int name, void *val, socklen_t *len);

/* ---- the DSP's socket family 27 ----
 * socket(AF_DSPE, ...) calls the factory; without one EAFNOSUPPORT.  The
 * factory returns one end of a SOCK_SEQPACKET pair; what the calls on it
 * do is the DSP link (pal/dspe_link.h). */
typedef int (*pal_dsp_socket_fn)(int type, int protocol);  /* returns an fd or -1/errno */
void pal_set_dsp_socket_factory(pal_dsp_socket_fn fn);

/* ---- the board's interfaces, outside a board namespace ----
 * Outside a network namespace marked as the board's, the names this table
 * holds are answered from it, never from the host's interfaces:
 * SIOCGIFHWADDR and SIOCGIFINDEX on a packet-socket stand-in, and
 * if_nametoindex().  Other names, and every call inside a board
 * namespace, behave as without it.  mac NULL removes the name; name NULL
 * empties the table.  0, or -1 with EINVAL (a name that does not fit an
 * interface request, index 0). */
int pal_set_board_netif(const char *name, unsigned index, const uint8_t *mac);

/* ---- System V queues ----
 * A fixed key names a private queue of this process (mode 0600), removed
 * at exit.  Tests: removes every queue this process made, with what they
 * hold, as a board that starts again has none. */
void pal_queues_remove_all(void);

/* ---- system(): only registered board commands run ----
 * The handler of the longest prefix that begins the command (up to a word
 * end, leading blanks skipped) runs it; others are refused (-1, EPERM,
 * logged with the command's name only).  Returns the handler's status as
 * system() would.  popen() is always refused. */
typedef int (*pal_system_fn)(const char *command);
int pal_register_system_command(const char *prefix, pal_system_fn fn);
/* Built in: the firmware installer's two fixed commands, exactly these
 * texts, "/bin/sh /home/http/execute.sh" and "tar -xvf /execute.tar".
 * They run through pal_sandbox_run. */

/* ---- the board's shell and tar: a bubblewrap sandbox ----
 * pal_sandbox_run runs argv (found on the sandbox's PATH) in bwrap: the
 * board root bound as its "/", the host's /usr read-only with /bin, /lib
 * and /lib64 links into it, new namespaces of every kind (no network),
 * every capability dropped, no environment but PATH, standard input from
 * /dev/null, no other descriptor of the caller but standard output and
 * error, the working directory the board path of the caller's (else "/"),
 * and the sandbox ended when the caller's thread ends.  The sandbox makes
 * its mount points (usr, proc, dev) and links in the board root.  Returns
 * the wait status as system() gives it; 127 << 8 (logged) when bwrap is
 * missing or cannot make its namespaces here, which pal_sandbox_available
 * (a trial run) tells beforehand. */
int pal_sandbox_available(void);
int pal_sandbox_run(const char *const argv[]);

/* ---- the network guard ---- */
/* Marks the calling thread's network namespace as the board's: network-
 * changing calls (interface/route/ARP ioctls, writes below /proc/sys/net
 * and /proc/net, sends on packet sockets, rtnetlink changes) are carried
 * out only while the calling thread is in a marked one; otherwise -1,
 * EPERM and a log line.  A packet socket made outside one is a stand-in
 * that answers queries and private requests and refuses to send. */
int pal_mark_board_netns(void);
int pal_in_board_netns(void);

/* ---- datagram tap (tests) ----
 * While a tap is set, every datagram a send (send, sendto, sendmsg) or a
 * receive (recv, recvfrom, recvmsg) carries on an IPv4 datagram socket is
 * reported to it: direction, descriptor, the socket's local address, the
 * peer (the send's destination, the receive's source, else the connected
 * peer), the bytes and the CLOCK_MONOTONIC time (virtual while a test
 * keeps it so).  Only calls that carried a datagram are reported; a peek
 * (MSG_PEEK) is not a receipt.  The tap runs in the calling thread, one
 * report at a time; it must not send, receive or set the tap.  NULL (the
 * default) turns it off; setting it waits for a report under way. */
enum { PAL_NET_OUT = 0, PAL_NET_IN = 1 };
typedef struct pal_net_datagram {
    int dir;                  /* PAL_NET_OUT or PAL_NET_IN */
    int fd;
    struct sockaddr_in local;
    struct sockaddr_in peer;  /* zero when there is none */
    const void *data;
    size_t len;               /* bytes sent, or received into the buffer */
    uint64_t mono_ns;
} pal_net_datagram;
typedef void (*pal_net_tap_fn)(const pal_net_datagram *d, void *ctx);
void pal_net_set_tap(pal_net_tap_fn fn, void *ctx);

/* ---- fault injection on board files (tests) ---- */
enum pal_fault_kind {
    PAL_FAULT_NONE = 0,
    PAL_FAULT_CUT_AFTER,   /* writes to the file stop after N bytes, silently;
                              with path NULL the board's power fails there:
                              from then on writes, renames, removals and
                              truncations of board files report success and
                              change nothing (until pal_fault_clear) */
    PAL_FAULT_EIO,         /* the next write fails with EIO */
    PAL_FAULT_ENOSPC,      /* the next write fails with ENOSPC */
    PAL_FAULT_EMFILE,      /* the next open fails with EMFILE */
    PAL_FAULT_SHORT_WRITE, /* the next write writes at most N bytes */
    PAL_FAULT_SYNC_EIO,    /* the next fsync or fdatasync fails with EIO */
    PAL_FAULT_CLOSE_EIO    /* the next close of a descriptor open for
                              writing fails with EIO (it is closed all
                              the same, as the kernel does) */
};
/* path: a board path ("/home/config1"), or NULL for any board file.
 * Faults hit write() and stdio streams on board files alike (fclose
 * closes); several may be armed at once; PAL_FAULT_NONE disarms those of
 * the path. */
int  pal_fault_inject(const char *path, enum pal_fault_kind kind, size_t n);
void pal_fault_clear(void);

/* ---- log of refusals and platform notes (tests read it) ---- */
void        pal_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
size_t      pal_log_count(void);
const char *pal_log_line(size_t i);
void        pal_log_clear(void);

#ifdef __cplusplus
}
#endif
#endif
