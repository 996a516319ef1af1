#ifndef KF_ASM_BITOPS_H
#define KF_ASM_BITOPS_H
/* Kernel facade: atomic bit operations on unsigned long words. */
#define KF_BITS_PER_LONG (8 * (int)sizeof(unsigned long))
static inline void set_bit(int nr, volatile unsigned long *addr) {
    __atomic_fetch_or(addr + nr / KF_BITS_PER_LONG, 1UL << (nr % KF_BITS_PER_LONG), __ATOMIC_SEQ_CST);
}
static inline void clear_bit(int nr, volatile unsigned long *addr) {
    __atomic_fetch_and(addr + nr / KF_BITS_PER_LONG, ~(1UL << (nr % KF_BITS_PER_LONG)), __ATOMIC_SEQ_CST);
}
static inline int test_bit(int nr, const volatile unsigned long *addr) {
    return (__atomic_load_n(addr + nr / KF_BITS_PER_LONG, __ATOMIC_SEQ_CST) >> (nr % KF_BITS_PER_LONG)) & 1;
}
static inline int test_and_set_bit(int nr, volatile unsigned long *addr) {
    unsigned long m = 1UL << (nr % KF_BITS_PER_LONG);
    return (__atomic_fetch_or(addr + nr / KF_BITS_PER_LONG, m, __ATOMIC_SEQ_CST) & m) != 0;
}
static inline int test_and_clear_bit(int nr, volatile unsigned long *addr) {
    unsigned long m = 1UL << (nr % KF_BITS_PER_LONG);
    return (__atomic_fetch_and(addr + nr / KF_BITS_PER_LONG, ~m, __ATOMIC_SEQ_CST) & m) != 0;
}
#endif
