// MD5 (RFC 1321) over caller-owned contexts, in the RSAREF manner.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    unsigned char buffer[64];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const void* data, size_t length);
// Writes the 16-byte digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);

// 0 on success, -1 when the file cannot be opened or read (or no read
// buffer can be had).
int MD5File(const wchar_t* path, unsigned char digest[16]);
// The same over a Windows file handle (HANDLE) the caller holds, read whole
// from its start whatever the handle's position.
int MD5FileHandle(void* file, unsigned char digest[16]);
void MD5String(const char* text, unsigned char digest[16]);
// 32 lowercase hexadecimal digits of the bytes' digest.
std::string MD5HexLower(const void* data, size_t length);
