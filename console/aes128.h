// AES-128 (FIPS-197) in CBC mode (SP 800-38A), for the console's request
// bodies and replies. Our own code: the system's providers differ across
// the Windows versions the client runs on.
#pragma once
#include <cstddef>
#include <cstdint>

struct Aes128Context {
    unsigned char roundKeys[11][16];
    unsigned char chain[16];  // the IV, then the last ciphertext block
};

void Aes128SetKeyIv(Aes128Context* ctx, const unsigned char key[16], const unsigned char iv[16]);
// In place over whole 16-byte blocks; the chaining value is left in the
// context. Callers pad or round up first.
void Aes128CbcEncrypt(Aes128Context* ctx, unsigned char* buffer, size_t length);
void Aes128CbcDecrypt(Aes128Context* ctx, unsigned char* buffer, size_t length);
