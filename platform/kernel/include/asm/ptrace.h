#ifndef KF_ASM_PTRACE_H
#define KF_ASM_PTRACE_H
/* Kernel facade: the ARM register frame saved on entry into the kernel. */

#define USR_MODE  0x10
#define SVC_MODE  0x13
#define MODE_MASK 0x1f

struct pt_regs {
    long uregs[18];
};

#define ARM_cpsr    uregs[16]
#define ARM_pc      uregs[15]
#define ARM_lr      uregs[14]
#define ARM_sp      uregs[13]
#define ARM_ip      uregs[12]
#define ARM_fp      uregs[11]
#define ARM_r10     uregs[10]
#define ARM_r9      uregs[9]
#define ARM_r8      uregs[8]
#define ARM_r7      uregs[7]
#define ARM_r6      uregs[6]
#define ARM_r5      uregs[5]
#define ARM_r4      uregs[4]
#define ARM_r3      uregs[3]
#define ARM_r2      uregs[2]
#define ARM_r1      uregs[1]
#define ARM_r0      uregs[0]
#define ARM_ORIG_r0 uregs[17]

#define user_mode(regs) (((regs)->ARM_cpsr & MODE_MASK) == USR_MODE)

#ifdef __cplusplus
extern "C" {
#endif
/* What a store-multiple saves as pc, less the storing instruction's own
 * address: 8 or 12 by processor implementation (a kernel measures it). */
unsigned long pc_store_offset(void);
#ifdef __cplusplus
}
#endif
#endif
