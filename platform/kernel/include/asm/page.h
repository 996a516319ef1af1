#ifndef KF_ASM_PAGE_H
#define KF_ASM_PAGE_H
/* Kernel facade: the board's pages and where its kernel space begins. */
#undef PAGE_SHIFT
#undef PAGE_SIZE
#undef PAGE_MASK
#define PAGE_SHIFT  12
#define PAGE_SIZE   (1UL << PAGE_SHIFT)
#define PAGE_MASK   (~(PAGE_SIZE - 1))
#define PAGE_OFFSET 0xC0000000UL
#endif
