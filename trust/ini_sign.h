// The signature block at the end of the online package's Setup.ini: a
// "[Zeqsigndata]" section whose sign= value holds a key selector and an
// RSA-1024 signature over the MD5 of everything before the signature.
#pragma once
#include <windows.h>

#include <cstdint>

#include "crypto.h"

// Read-only wrapper of one Win32 file.
class CPxSimpleFile {
public:
    CPxSimpleFile();
    virtual ~CPxSimpleFile();

    BOOL Open(const wchar_t* path);
    void Close();
    // Bytes read, or -1 when not open, the buffer is null, the count is not
    // positive or ReadFile fails.
    int Read(void* buffer, int count);
    // -1 when not open.
    int64_t GetSize();
    // SetFilePointer's result (the new position's low part), or -1 when not open.
    DWORD Seek(int64_t distance, DWORD method);
    DWORD SeekToBegin() { return Seek(0, FILE_BEGIN); }
    // MD5 of the first `count` bytes (the whole file when count is -1 or
    // larger than the file); 1 on success.
    BOOL GetMd5(int64_t count, unsigned char digest[16]);

    CPxSimpleFile(const CPxSimpleFile&) = delete;
    CPxSimpleFile& operator=(const CPxSimpleFile&) = delete;

private:
    HANDLE file_;
    wchar_t path_[MAX_PATH];
};

// Status of VerifyIniSignData.
enum : DWORD {
    INI_SIGN_ABSENT = 0,   // no block, or the file could not be read
    INI_SIGN_INVALID = 1,  // a block that does not verify
    INI_SIGN_VALID = 3,
};

// The 128-byte signature recovers exactly the 16-byte digest under the key.
BOOL VerifyMd5RsaSignature(const unsigned char digest[16], const unsigned char signature[128],
                           const RSAPublicKey* key);
// True exactly when the block is valid. The status is left alone when the
// file cannot be opened.
BOOL VerifyIniSignData(const wchar_t* path, DWORD* status);
BOOL IsIniSignDataValid(const wchar_t* path);
