/* The benchmark's reference for a cache hit: the least work a credential helper must do.
 * It reads a token file, computes a SHA3-224 over its bytes and prints a credential document of
 * the same size as ours. Plain C, no dependencies, linked statically.
 * Usage: reference TOKEN_FILE [--digest] */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
static const int kRotations[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                   25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

static uint64_t rol(uint64_t x, int n) { return n ? (x << n) | (x >> (64 - n)) : x; }

/* Keccak-f[1600] on a state indexed a[x + 5*y]. */
static void keccak_f(uint64_t a[25]) {
  for (int round = 0; round < 24; ++round) {
    uint64_t c[5], d[5], b[25];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rol(c[(x + 1) % 5], 1);
    for (int i = 0; i < 25; ++i) a[i] ^= d[i % 5];
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y)
        b[y + 5 * ((2 * x + 3 * y) % 5)] = rol(a[x + 5 * y], kRotations[x + 5 * y]);
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y)
        a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
    a[0] ^= kRoundConstants[round];
  }
}

static void sha3_224(const unsigned char* data, size_t len, unsigned char out[28]) {
  enum { kRate = 144 };
  uint64_t a[25] = {0};
  unsigned char block[kRate];
  for (;;) {
    size_t n = len < kRate ? len : kRate;
    memset(block, 0, sizeof block);
    memcpy(block, data, n);
    if (n < kRate) {
      block[n] ^= 0x06;
      block[kRate - 1] ^= 0x80;
    }
    for (int i = 0; i < kRate / 8; ++i) {
      uint64_t lane = 0;
      for (int k = 7; k >= 0; --k) lane = (lane << 8) | block[8 * i + k];
      a[i] ^= lane;
    }
    keccak_f(a);
    if (n < kRate) break;
    data += n;
    len -= n;
  }
  for (int i = 0; i < 28; ++i) out[i] = (unsigned char)(a[i / 8] >> (8 * (i % 8)));
}

int main(int argc, char** argv) {
  static unsigned char buf[1 << 16];
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n < 0) return 1;
  unsigned char digest[28];
  sha3_224(buf, (size_t)n, digest);
  char hex[57];
  for (int i = 0; i < 28; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
  if (argc > 2 && strcmp(argv[2], "--digest") == 0) {
    puts(hex);
    return 0;
  }
  /* A document of the same shape as the real one, with the file's bytes as the token. */
  printf(
      "{\n\t\"apiVersion\": \"client.authentication.k8s.io/v1beta1\",\n\t\"kind\": "
      "\"ExecCredential\",\n\t\"status\": {\n\t\t\"token\": \"%.*s\",\n\t\t"
      "\"expirationTimestamp\": \"%.20s\"\n\t}\n}\n",
      (int)(n > 60 ? n - 60 : n), buf, hex);
  return 0;
}
