// The maker's code-signature check of PE files: a signature trailer in
// front of the certificate table, a certificate-table entry of type
// 0xF000, or a 128-byte RT_RCDATA 864 resource. The verifier only reads
// the file, keeps no state between calls and records the reason of every
// failure in the calling thread's error record (error_store.h).
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "crypto.h"

enum FileSignVerdict : uint32_t {
    FileSignNoSignature = 0,
    FileSignInvalid = 1,
    FileSignExpired = 2,
    FileSignValid = 3,
};

// The form that produced the verdict.
enum FileSignKind : uint32_t {
    FileSignKindCertType1 = 0,  // certificate entry, first record type 1
    FileSignKindCertType2 = 1,
    FileSignKindCertType3 = 2,
    FileSignKindResource = 3,
    FileSignKindTrailer = 4,
};

enum FileSignStatus : uint32_t {
    FileSignStatusEvaluated = 0,
    FileSignStatusNothing = 1,
    FileSignStatusBufferTooSmall = 2,
    FileSignStatusNoBuffer = 3,
};

constexpr uint32_t kFileSignBufferSize = 8192;  // what every caller gives
constexpr uint16_t kFileSignCertType = 0xF000;  // WIN_CERT_TYPE_FILE_SIGNATURE
constexpr uint32_t kFileSignResourceId = 864;   // IDR_FILE_SIGNATURE
constexpr uint32_t kSignatureTrailerSize = 664;

// Allocated by the caller. kind to expiry are zero at the start of every
// call and copied here only when a verdict is produced; the texts then
// point into buffer.
struct FileSignatureInfo {
    uint32_t status;  // FileSignStatus
    uint32_t kind;    // FileSignKind
    const wchar_t* text4;
    const wchar_t* text5;
    const wchar_t* text6;
    const wchar_t* text7;
    FILETIME time8;
    FILETIME expiry;  // 0: never expires
    uint32_t size;    // bytes of the entry read; with status 2 the size needed
    void* buffer;     // receives the certificate entry (input)
    uint32_t bufferSize;
};
#if defined(__i386__)
static_assert(sizeof(FileSignatureInfo) == 52, "result record layout shared with callers");
static_assert(offsetof(FileSignatureInfo, time8) == 24 && offsetof(FileSignatureInfo, size) == 40 &&
                  offsetof(FileSignatureInfo, buffer) == 44 && offsetof(FileSignatureInfo, bufferSize) == 48,
              "result record layout shared with callers");
#endif

// Opens the file for reading and checks it with the compiled-in keys.
BOOL VerifyFileSignatureW(const wchar_t* path, FileSignVerdict* verdict, FileSignatureInfo* info);

// 1 when a verdict was produced and stored; 0 on an error (the thread's
// error record says why). A null record makes the verifier use a buffer of
// its own.
BOOL VerifyFileSignature(HANDLE file, FileSignVerdict* verdict, FileSignatureInfo* info,
                         const RSAPublicKey* primaryKey, const RSAPublicKey* resourceKey);
