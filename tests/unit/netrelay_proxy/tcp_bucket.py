#!/usr/bin/env python3
"""The bucket of a TCP session of the H.323 proxy, written from Bob
Jenkins' 96-bit mix (the mix of his lookup2 hash) in 32-bit unsigned
arithmetic: a = address + golden ratio, b = remote port + golden ratio,
c = client-side port + the address's low byte; bucket = c & 511.

Usage: tcp_bucket.py COUNT SEED.  Prints COUNT lines "address port port
bucket" for random triples drawn with SEED."""
import random
import sys

M = 0xFFFFFFFF
GOLDEN = 0x9E3779B9


def mix(a, b, c):
    a = ((a - b - c) & M) ^ (c >> 13)
    b = ((b - c - a) & M) ^ ((a << 8) & M)
    c = ((c - a - b) & M) ^ (b >> 13)
    a = ((a - b - c) & M) ^ (c >> 12)
    b = ((b - c - a) & M) ^ ((a << 16) & M)
    c = ((c - a - b) & M) ^ (b >> 5)
    a = ((a - b - c) & M) ^ (c >> 3)
    b = ((b - c - a) & M) ^ ((a << 10) & M)
    c = ((c - a - b) & M) ^ (b >> 15)
    return a, b, c


def bucket(address, rport, lport):
    _, _, c = mix((address + GOLDEN) & M, (rport + GOLDEN) & M, (lport + (address & 0xFF)) & M)
    return c & 511


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(count):
        a, p, l = rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(16)
        print(a, p, l, bucket(a, p, l))


if __name__ == "__main__":
    main()
