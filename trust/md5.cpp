#include "md5.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "digest_blocks.h"
#include "text_convert.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 reads its words in the machine's own order");

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// A message word, read straight from the caller's block at any alignment.
inline uint32_t Word(const unsigned char* block, int i) {
    uint32_t v;
    std::memcpy(&v, block + 4 * i, 4);
    return v;
}

// One step each. The sum of the word and the constant does not wait for
// the previous step. G's two terms never share a bit, so they are added
// one after the other instead of being combined first; F and I are the
// forms with the fewest operations on the chain through b.
#define MD5_F(a, b, c, d, i, t, s)                                  \
    a += Word(block, i) + t;                                        \
    a += d ^ (b & (c ^ d));                                         \
    a = b + Rotl(a, s)
#define MD5_G(a, b, c, d, i, t, s)                                  \
    a += Word(block, i) + t;                                        \
    a += ~d & c;                                                    \
    a += d & b;                                                     \
    a = b + Rotl(a, s)
#define MD5_H(a, b, c, d, i, t, s)                                  \
    a += Word(block, i) + t;                                        \
    a += b ^ c ^ d;                                                 \
    a = b + Rotl(a, s)
#define MD5_I(a, b, c, d, i, t, s)                                  \
    a += Word(block, i) + t;                                        \
    a += c ^ (b | ~d);                                              \
    a = b + Rotl(a, s)

// Compresses whole 64-byte blocks straight from data.
void Md5Blocks(uint32_t state[4], const unsigned char* block, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, block += 64) {
        MD5_F(a, b, c, d, 0, 0xd76aa478, 7);
        MD5_F(d, a, b, c, 1, 0xe8c7b756, 12);
        MD5_F(c, d, a, b, 2, 0x242070db, 17);
        MD5_F(b, c, d, a, 3, 0xc1bdceee, 22);
        MD5_F(a, b, c, d, 4, 0xf57c0faf, 7);
        MD5_F(d, a, b, c, 5, 0x4787c62a, 12);
        MD5_F(c, d, a, b, 6, 0xa8304613, 17);
        MD5_F(b, c, d, a, 7, 0xfd469501, 22);
        MD5_F(a, b, c, d, 8, 0x698098d8, 7);
        MD5_F(d, a, b, c, 9, 0x8b44f7af, 12);
        MD5_F(c, d, a, b, 10, 0xffff5bb1, 17);
        MD5_F(b, c, d, a, 11, 0x895cd7be, 22);
        MD5_F(a, b, c, d, 12, 0x6b901122, 7);
        MD5_F(d, a, b, c, 13, 0xfd987193, 12);
        MD5_F(c, d, a, b, 14, 0xa679438e, 17);
        MD5_F(b, c, d, a, 15, 0x49b40821, 22);

        MD5_G(a, b, c, d, 1, 0xf61e2562, 5);
        MD5_G(d, a, b, c, 6, 0xc040b340, 9);
        MD5_G(c, d, a, b, 11, 0x265e5a51, 14);
        MD5_G(b, c, d, a, 0, 0xe9b6c7aa, 20);
        MD5_G(a, b, c, d, 5, 0xd62f105d, 5);
        MD5_G(d, a, b, c, 10, 0x02441453, 9);
        MD5_G(c, d, a, b, 15, 0xd8a1e681, 14);
        MD5_G(b, c, d, a, 4, 0xe7d3fbc8, 20);
        MD5_G(a, b, c, d, 9, 0x21e1cde6, 5);
        MD5_G(d, a, b, c, 14, 0xc33707d6, 9);
        MD5_G(c, d, a, b, 3, 0xf4d50d87, 14);
        MD5_G(b, c, d, a, 8, 0x455a14ed, 20);
        MD5_G(a, b, c, d, 13, 0xa9e3e905, 5);
        MD5_G(d, a, b, c, 2, 0xfcefa3f8, 9);
        MD5_G(c, d, a, b, 7, 0x676f02d9, 14);
        MD5_G(b, c, d, a, 12, 0x8d2a4c8a, 20);

        MD5_H(a, b, c, d, 5, 0xfffa3942, 4);
        MD5_H(d, a, b, c, 8, 0x8771f681, 11);
        MD5_H(c, d, a, b, 11, 0x6d9d6122, 16);
        MD5_H(b, c, d, a, 14, 0xfde5380c, 23);
        MD5_H(a, b, c, d, 1, 0xa4beea44, 4);
        MD5_H(d, a, b, c, 4, 0x4bdecfa9, 11);
        MD5_H(c, d, a, b, 7, 0xf6bb4b60, 16);
        MD5_H(b, c, d, a, 10, 0xbebfbc70, 23);
        MD5_H(a, b, c, d, 13, 0x289b7ec6, 4);
        MD5_H(d, a, b, c, 0, 0xeaa127fa, 11);
        MD5_H(c, d, a, b, 3, 0xd4ef3085, 16);
        MD5_H(b, c, d, a, 6, 0x04881d05, 23);
        MD5_H(a, b, c, d, 9, 0xd9d4d039, 4);
        MD5_H(d, a, b, c, 12, 0xe6db99e5, 11);
        MD5_H(c, d, a, b, 15, 0x1fa27cf8, 16);
        MD5_H(b, c, d, a, 2, 0xc4ac5665, 23);

        MD5_I(a, b, c, d, 0, 0xf4292244, 6);
        MD5_I(d, a, b, c, 7, 0x432aff97, 10);
        MD5_I(c, d, a, b, 14, 0xab9423a7, 15);
        MD5_I(b, c, d, a, 5, 0xfc93a039, 21);
        MD5_I(a, b, c, d, 12, 0x655b59c3, 6);
        MD5_I(d, a, b, c, 3, 0x8f0ccc92, 10);
        MD5_I(c, d, a, b, 10, 0xffeff47d, 15);
        MD5_I(b, c, d, a, 1, 0x85845dd1, 21);
        MD5_I(a, b, c, d, 8, 0x6fa87e4f, 6);
        MD5_I(d, a, b, c, 15, 0xfe2ce6e0, 10);
        MD5_I(c, d, a, b, 6, 0xa3014314, 15);
        MD5_I(b, c, d, a, 13, 0x4e0811a1, 21);
        MD5_I(a, b, c, d, 4, 0xf7537e82, 6);
        MD5_I(d, a, b, c, 11, 0xbd3af235, 10);
        MD5_I(c, d, a, b, 2, 0x2ad7d2bb, 15);
        MD5_I(b, c, d, a, 9, 0xeb86d391, 21);

        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
    }
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

void MD5Init(MD5_CTX* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* ctx, const void* data, size_t length) {
    const size_t index = (ctx->count[0] >> 3) & 0x3F;
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(length) << 3);
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);
    FeedDigestBlocks(ctx->buffer, index, static_cast<const unsigned char*>(data), length,
                     [&](const unsigned char* blocks, size_t count) { Md5Blocks(ctx->state, blocks, count); });
}

void MD5Final(unsigned char digest[16], MD5_CTX* ctx) {
    unsigned char bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = (unsigned char)(ctx->count[0] >> (8 * i));
        bits[i + 4] = (unsigned char)(ctx->count[1] >> (8 * i));
    }
    static const unsigned char padding[64] = {0x80};
    size_t index = (ctx->count[0] >> 3) & 0x3f;
    size_t padLen = (index < 56) ? (56 - index) : (120 - index);
    MD5Update(ctx, padding, padLen);
    MD5Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = (unsigned char)(ctx->state[i] >> (8 * j));
    std::memset(ctx, 0, sizeof *ctx);
}

int MD5FileHandle(void* file, unsigned char digest[16]) {
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return -1;
    // Large reads: every read is a system call, and under some hosts a
    // costly one.
    constexpr DWORD kReadSize = 256 * 1024;
    unsigned char* buf = static_cast<unsigned char*>(std::malloc(kReadSize));
    if (!buf) return -1;
    MD5_CTX ctx;
    MD5Init(&ctx);
    DWORD got = 0;
    bool read;
    while ((read = ReadFile(file, buf, kReadSize, &got, nullptr) != FALSE) && got > 0) MD5Update(&ctx, buf, got);
    std::free(buf);
    MD5Final(digest, &ctx);
    return read ? 0 : -1;
}

int MD5File(const wchar_t* path, unsigned char digest[16]) {
    // The sharing of a C-runtime open: others may read and write meanwhile.
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    int rc = MD5FileHandle(f, digest);
    CloseHandle(f);
    return rc;
}

void MD5String(const char* text, unsigned char digest[16]) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, text, std::strlen(text));
    MD5Final(digest, &ctx);
}

std::string MD5HexLower(const void* data, size_t length) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, length);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    return HexLower(digest, sizeof digest);
}
