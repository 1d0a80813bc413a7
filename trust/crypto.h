// The installer's own cryptographic primitives: digests, HMAC-SHA1, RSA
// public-key operations on RSAREF 2.0 key records, and the RSAREF random
// generator. Plain functions over caller-owned state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "md5.h"

// ---- SHA-256 (FIPS 180-4) ----
struct SHA256_CTX {
    uint32_t state[8];
    uint64_t count;  // bytes
    unsigned char buffer[64];
};
void SHA256Init(SHA256_CTX* ctx);
void SHA256Update(SHA256_CTX* ctx, const void* data, size_t length);
// Writes the digest big-endian and reinitialises the context.
void SHA256Final(SHA256_CTX* ctx, unsigned char digest[32]);

// ---- SHA-1 (FIPS 180-4) ----
struct SHA1_CTX {
    uint32_t state[5];
    uint32_t count[2];  // bit count, low word first
    unsigned char buffer[64];
};
void SHA1Init(SHA1_CTX* ctx);
void SHA1Update(SHA1_CTX* ctx, const void* data, size_t length);
void SHA1Final(unsigned char digest[20], SHA1_CTX* ctx);

// RFC 2104. *outputLength: in, the buffer size; out, min(that, 20).
void HMACSHA1(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t messageLength,
              unsigned char* output, unsigned int* outputLength);

// ---- RSA on RSAREF 2.0 records ----
constexpr int RE_DATA = 0x0401;
constexpr int RE_LEN = 0x0406;
constexpr int RE_NEED_RANDOM = 0x0408;

#pragma pack(push, 1)
// Big-endian, right-aligned fields.
struct RSAPublicKey {
    uint16_t bits;
    unsigned char modulus[128];
    unsigned char exponent[128];
};
struct RSAPublicKey4096 {
    uint16_t bits;
    unsigned char modulus[512];
    unsigned char exponent[512];
};
#pragma pack(pop)
static_assert(sizeof(RSAPublicKey) == 258, "RSAREF public-key record");
static_assert(sizeof(RSAPublicKey4096) == 1026, "4096-bit public-key record");

struct RandomStruct {
    uint32_t bytesNeeded;
    unsigned char state[16];
    uint32_t outputAvailable;
    unsigned char output[16];
};
static_assert(sizeof(RandomStruct) == 40, "RSAREF random structure");

// Block type 1 (signature) recovery. Return 0 or an RE_ code.
// *outputLength: in, the output buffer's capacity; out, the payload length.
int RSAPublicDecrypt(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                     unsigned int inputLength, const RSAPublicKey* key);
int RSAPublicDecrypt4096(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                         unsigned int inputLength, const RSAPublicKey4096* key);
// Always 128 input bytes; keys of 1,016 bits or fewer are refused (RE_LEN).
int RSAPublicDecryptStrict(unsigned char* output, unsigned int* outputLength, const unsigned char input[128],
                           const RSAPublicKey* key);
// Block type 2 encryption with random non-zero padding.
int RSAPublicEncrypt(unsigned char* output, unsigned int* outputLength, const unsigned char* input,
                     unsigned int inputLength, const RSAPublicKey* key, RandomStruct* random);

void RandomUpdate(RandomStruct* random, const unsigned char* seed, unsigned int seedLength);
int RandomGenerateBytes(unsigned char* output, unsigned int length, RandomStruct* random);
// Seeds from the clock and from the system's strong random source.
void RandomSeedFromClock(RandomStruct* random);
