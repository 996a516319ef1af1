#ifndef KF_LINUX_CAPABILITY_H
#define KF_LINUX_CAPABILITY_H
/* Kernel facade: capabilities of the calling task.  Every one is granted,
 * as to the board's root, unless a test withdraws it (kf_capable_set). */
#define CAP_SYS_PTRACE 19
#define CAP_SYS_ADMIN  21

#ifdef __cplusplus
extern "C" {
#endif
int capable(int cap);
#ifdef __cplusplus
}
#endif
#endif
