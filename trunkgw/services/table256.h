#ifndef SERVICES_TABLE256_H
#define SERVICES_TABLE256_H
/* The 256 entries of a constexpr array as an initialiser list: for lookup
 * tables computed at compile time that must be plain C arrays by name. */
#define TABLE256_4(a, i)  a[i], a[i + 1], a[i + 2], a[i + 3]
#define TABLE256_16(a, i) TABLE256_4(a, i), TABLE256_4(a, i + 4), TABLE256_4(a, i + 8), TABLE256_4(a, i + 12)
#define TABLE256_64(a, i) TABLE256_16(a, i), TABLE256_16(a, i + 16), TABLE256_16(a, i + 32), TABLE256_16(a, i + 48)
#define TABLE256(a)       TABLE256_64(a, 0), TABLE256_64(a, 64), TABLE256_64(a, 128), TABLE256_64(a, 192)
#endif
