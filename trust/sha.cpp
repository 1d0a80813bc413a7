// SHA-256, SHA-1 and HMAC-SHA1 over caller-owned contexts. The portable
// compression functions live here; sha_ext.cpp holds the ones over the
// processor's SHA instructions, chosen once per process.
#include <cstring>

#include "crypto.h"
#include "digest_blocks.h"
#include "sha_kernels.h"
#include "test_seams.h"

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBigEndian(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBigEndian(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

constexpr ShaKernels kPortableKernels = {ShaKernelKind::Portable, Sha256BlocksPortable, Sha1BlocksPortable};
constexpr ShaKernels kShaExtKernels = {ShaKernelKind::ShaExtensions, Sha256BlocksShaExt, Sha1BlocksShaExt};

}  // namespace

const ShaKernels& ActiveShaKernels() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().portableDigests) return kPortableKernels;
#endif
    // Asked once: the answer cannot change while the process runs.
    static const ShaKernels& chosen = CpuHasShaExtensions() ? kShaExtKernels : kPortableKernels;
    return chosen;
}

// ---- SHA-256 ----

const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// One round with the roles of the eight words passed in, so that eight
// calls in a row need no moves between the words.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                      \
    do {                                                                                             \
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) +          \
                      kSha256RoundConstants[i] + w[i];                                               \
        d += t1;                                                                                     \
        h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));              \
    } while (0)

void Sha256BlocksPortable(uint32_t state[8], const unsigned char* data, size_t blocks) {
    uint32_t w[64];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; blocks > 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        for (int i = 0; i < 64; i += 8) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, i);
            SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
            SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
            SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
            SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
            SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
            SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
            SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
    std::memset(w, 0, sizeof w);
}

#undef SHA256_ROUND

// ---- SHA-1 ----

#define SHA1_ROUND(a, b, c, d, e, fn, k, i)               \
    do {                                                  \
        e += Rotl(a, 5) + (fn) + (k) + w[i];              \
        b = Rotl(b, 30);                                  \
    } while (0)

// Five rounds with the roles rotated back to where they started.
#define SHA1_ROUNDS5(fn, k, i)                            \
    SHA1_ROUND(a, b, c, d, e, fn(b, c, d), k, i);         \
    SHA1_ROUND(e, a, b, c, d, fn(a, b, c), k, i + 1);     \
    SHA1_ROUND(d, e, a, b, c, fn(e, a, b), k, i + 2);     \
    SHA1_ROUND(c, d, e, a, b, fn(d, e, a), k, i + 3);     \
    SHA1_ROUND(b, c, d, e, a, fn(c, d, e), k, i + 4)

namespace {
inline uint32_t Sha1Choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t Sha1Parity(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t Sha1Majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
}  // namespace

void Sha1BlocksPortable(uint32_t state[5], const unsigned char* data, size_t blocks) {
    uint32_t w[80];
    for (; blocks > 0; --blocks, data += 64) {
        for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
        for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 20; i += 5) { SHA1_ROUNDS5(Sha1Choose, 0x5a827999u, i); }
        for (int i = 20; i < 40; i += 5) { SHA1_ROUNDS5(Sha1Parity, 0x6ed9eba1u, i); }
        for (int i = 40; i < 60; i += 5) { SHA1_ROUNDS5(Sha1Majority, 0x8f1bbcdcu, i); }
        for (int i = 60; i < 80; i += 5) { SHA1_ROUNDS5(Sha1Parity, 0xca62c1d6u, i); }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
    std::memset(w, 0, sizeof w);
}

#undef SHA1_ROUNDS5
#undef SHA1_ROUND

void SHA256Init(SHA256_CTX* ctx) {
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, kInitial, sizeof kInitial);
    ctx->count = 0;
}

void SHA256Update(SHA256_CTX* ctx, const void* data, size_t length) {
    const Sha256BlocksFn compress = ActiveShaKernels().sha256;
    const size_t index = size_t(ctx->count & 63);
    ctx->count += length;
    FeedDigestBlocks(ctx->buffer, index, static_cast<const unsigned char*>(data), length,
                     [&](const unsigned char* blocks, size_t count) { compress(ctx->state, blocks, count); });
}

void SHA256Final(SHA256_CTX* ctx, unsigned char digest[32]) {
    const Sha256BlocksFn blocks = ActiveShaKernels().sha256;
    uint64_t bits = ctx->count << 3;
    size_t index = size_t(ctx->count & 63);
    ctx->buffer[index++] = 0x80;
    if (index > 56) {
        std::memset(ctx->buffer + index, 0, 64 - index);
        blocks(ctx->state, ctx->buffer, 1);
        index = 0;
    }
    std::memset(ctx->buffer + index, 0, 56 - index);
    for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = (unsigned char)(bits >> (56 - 8 * i));
    blocks(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 8; ++i) StoreBigEndian(digest + 4 * i, ctx->state[i]);
    // Leaves nothing of the message behind and the context ready for reuse.
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
    SHA256Init(ctx);
}

void SHA1Init(SHA1_CTX* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->count[0] = ctx->count[1] = 0;
}

void SHA1Update(SHA1_CTX* ctx, const void* data, size_t length) {
    const Sha1BlocksFn compress = ActiveShaKernels().sha1;
    const size_t index = (ctx->count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(length) << 3);
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);
    FeedDigestBlocks(ctx->buffer, index, static_cast<const unsigned char*>(data), length,
                     [&](const unsigned char* blocks, size_t count) { compress(ctx->state, blocks, count); });
}

void SHA1Final(unsigned char digest[20], SHA1_CTX* ctx) {
    unsigned char count[8];
    for (int i = 0; i < 4; ++i) {
        count[i] = (unsigned char)(ctx->count[1] >> (24 - 8 * i));
        count[i + 4] = (unsigned char)(ctx->count[0] >> (24 - 8 * i));
    }
    static const unsigned char kPadding[64] = {0x80};
    size_t index = (ctx->count[0] >> 3) & 63;
    SHA1Update(ctx, kPadding, index < 56 ? 56 - index : 120 - index);
    SHA1Update(ctx, count, 8);
    for (int i = 0; i < 5; ++i) StoreBigEndian(digest + 4 * i, ctx->state[i]);
    // One more compression over the cleared buffer overwrites the stack
    // words the last real block left behind.
    std::memset(ctx, 0, sizeof *ctx);
    ActiveShaKernels().sha1(ctx->state, ctx->buffer, 1);
}

void HMACSHA1(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t messageLength,
              unsigned char* output, unsigned int* outputLength) {
    unsigned char keyDigest[20];
    if (keyLength > 64) {
        SHA1_CTX ctx;
        SHA1Init(&ctx);
        SHA1Update(&ctx, key, keyLength);
        SHA1Final(keyDigest, &ctx);
        key = keyDigest;
        keyLength = sizeof keyDigest;
    }
    unsigned char pad[64];
    unsigned char inner[20];
    SHA1_CTX ctx;

    std::memset(pad, 0x36, sizeof pad);
    for (size_t i = 0; i < keyLength; ++i) pad[i] ^= key[i];
    SHA1Init(&ctx);
    SHA1Update(&ctx, pad, sizeof pad);
    SHA1Update(&ctx, message, messageLength);
    SHA1Final(inner, &ctx);

    std::memset(pad, 0x5c, sizeof pad);
    for (size_t i = 0; i < keyLength; ++i) pad[i] ^= key[i];
    unsigned char mac[20];
    SHA1Init(&ctx);
    SHA1Update(&ctx, pad, sizeof pad);
    SHA1Update(&ctx, inner, sizeof inner);
    SHA1Final(mac, &ctx);

    unsigned int length = *outputLength < 20 ? *outputLength : 20;
    std::memcpy(output, mac, length);
    *outputLength = length;

    std::memset(pad, 0, sizeof pad);
    std::memset(inner, 0, sizeof inner);
    std::memset(mac, 0, sizeof mac);
    std::memset(keyDigest, 0, sizeof keyDigest);
}
