#include "ini_sign.h"

#include <cstring>
#include <new>

#include "keys.h"
#include "md5.h"

namespace {

constexpr int kBlockSize = 286;
constexpr int kPrefixSize = 22;
constexpr int kSignatureDigits = 256;
constexpr char kPrefix[kPrefixSize + 1] = "\r\n[Zeqsigndata]\r\nsign=";
constexpr DWORD kMd5ReadSize = 32 * 1024;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CPxSimpleFile::CPxSimpleFile() : file_(INVALID_HANDLE_VALUE) { path_[0] = L'\0'; }

CPxSimpleFile::~CPxSimpleFile() { Close(); }

BOOL CPxSimpleFile::Open(const wchar_t* path) {
    if (!path || file_ != INVALID_HANDLE_VALUE) return FALSE;
    file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        path_[0] = L'\0';
        return FALSE;
    }
    lstrcpynW(path_, path, MAX_PATH);
    return TRUE;
}

void CPxSimpleFile::Close() {
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
}

int CPxSimpleFile::Read(void* buffer, int count) {
    if (file_ == INVALID_HANDLE_VALUE || !buffer || count <= 0) return -1;
    DWORD got = 0;
    if (!ReadFile(file_, buffer, (DWORD)count, &got, nullptr)) return -1;
    return (int)got;
}

int64_t CPxSimpleFile::GetSize() {
    if (file_ == INVALID_HANDLE_VALUE) return -1;
    DWORD high = 0;
    DWORD low = GetFileSize(file_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    return ((int64_t)high << 32) | low;
}

DWORD CPxSimpleFile::Seek(int64_t distance, DWORD method) {
    if (file_ == INVALID_HANDLE_VALUE) return (DWORD)-1;
    LONG high = (LONG)(distance >> 32);
    return SetFilePointer(file_, (LONG)(distance & 0xFFFFFFFF), &high, method);
}

BOOL CPxSimpleFile::GetMd5(int64_t count, unsigned char digest[16]) {
    memset(digest, 0, 16);
    int64_t size = GetSize();
    if (size < 0) return FALSE;
    int64_t left = (count != -1 && count <= size) ? count : size;
    if (left < 0) return FALSE;
    LONG high = 0;
    if (SetFilePointer(file_, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return FALSE;
    unsigned char* buffer = new (std::nothrow) unsigned char[kMd5ReadSize];
    if (!buffer) return FALSE;
    MD5_CTX ctx;
    MD5Init(&ctx);
    BOOL ok = TRUE;
    while (left > 0) {
        int want = (int)(left < kMd5ReadSize ? left : kMd5ReadSize);
        if (Read(buffer, want) != want) {
            ok = FALSE;
            break;
        }
        MD5Update(&ctx, buffer, (size_t)want);
        left -= want;
    }
    unsigned char out[16];
    MD5Final(out, &ctx);
    if (ok) memcpy(digest, out, 16);
    delete[] buffer;
    return ok;
}

BOOL VerifyMd5RsaSignature(const unsigned char digest[16], const unsigned char signature[128],
                           const RSAPublicKey* key) {
    unsigned char payload[16] = {};
    unsigned int length = sizeof(payload);
    if (RSAPublicDecryptStrict(payload, &length, signature, key) != 0) return FALSE;
    return length == 16 && memcmp(payload, digest, 16) == 0;
}

BOOL VerifyIniSignData(const wchar_t* path, DWORD* status) {
    if (!path || !status) return FALSE;
    CPxSimpleFile file;
    if (!file.Open(path)) return FALSE;
    *status = INI_SIGN_ABSENT;

    int64_t size = file.GetSize();
    if (size < kBlockSize) return FALSE;
    char block[kBlockSize];
    if (file.Seek(-kBlockSize, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return FALSE;
    if (file.Read(block, kBlockSize) != kBlockSize) return FALSE;
    if (memcmp(block, kPrefix, kPrefixSize) != 0) return FALSE;

    // Selector (4 bytes) then signature (128); a bad pair ends the decoding
    // and leaves the rest zero, so the signature then simply fails.
    unsigned char decoded[4 + 128] = {};
    const char* digits = block + kPrefixSize;
    for (int i = 0; i < (int)sizeof(decoded); ++i) {
        int hi = HexValue(digits[2 * i]);
        int lo = HexValue(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) break;
        decoded[i] = (unsigned char)(hi << 4 | lo);
    }
    uint32_t selector = (uint32_t)decoded[0] | (uint32_t)decoded[1] << 8 | (uint32_t)decoded[2] << 16 |
                        (uint32_t)decoded[3] << 24;

    unsigned char digest[16];
    if (!file.GetMd5(size - kSignatureDigits, digest)) return FALSE;

    const RSAPublicKey* key = selector == 0 ? &IniSignKey0 : selector == 1 ? &IniSignKey1 : nullptr;
    BOOL valid = key && VerifyMd5RsaSignature(digest, decoded + 4, key);
    *status = valid ? INI_SIGN_VALID : INI_SIGN_INVALID;
    return valid;
}

BOOL IsIniSignDataValid(const wchar_t* path) {
    DWORD status = INI_SIGN_ABSENT;
    return VerifyIniSignData(path, &status) && status == INI_SIGN_VALID;
}
