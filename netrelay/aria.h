#ifndef NETRELAY_ARIA_H
#define NETRELAY_ARIA_H
/* ARIA (RFC 5794), encryption only, and the counter mode SRTP runs on it.
 * Pure code over plain buffers. */
#include <linux/types.h>

#define ARIA_BLOCK      16
#define ARIA_MAX_ROUNDS 16
/* Round keys: 4 words (big-endian reading of the 16 bytes) per round key,
 * one more round key than rounds. */
#define ARIA_RK_WORDS   (4 * (ARIA_MAX_ROUNDS + 1))

#ifdef __cplusplus
extern "C" {
#endif

/* Encryption round keys of a 128, 192 or 256-bit key into rk; the number
 * of rounds (12, 14, 16), or 0 (nothing written) for another key size. */
int aria_keysetupenc(const u8 *key, int keybits, u32 *rk);
/* One block; in and out may be the same. */
void aria_encrypt(const u8 *in, u8 *out, const u32 *rk, int rounds);
/* Counter mode from the 16-byte counter block, updated in place: its last
 * two bytes count the whole blocks (modulo 65536, no carry into byte 13);
 * a final partial block uses the next keystream block without counting
 * it.  in and out may be the same.  Returns 0. */
int crypto_aria_icm(const u8 *in, u8 *out, int length, u8 *counter, const u32 *rk, int rounds);

#ifdef __cplusplus
}
#endif
#endif
