#include "file_sign.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "error_store.h"
#include "keys.h"
#include "md5.h"
#include "pe_image.h"

namespace {

constexpr uint32_t kTrailerSignatureOffset = 144;
constexpr uint32_t kTrailerSignatureLength = 512;
constexpr uint32_t kMaxCertSignatureLength = 128;

struct TrailerKeyRow {
    uint16_t version;
    const void* key;
    uint32_t keySize;
};
const TrailerKeyRow TrailerKeyTable[] = {
    {1, &FileSignKey4096, sizeof(RSAPublicKey4096)},
};

// The trailer's payload: a DigestInfo that names SHA-1 but carries the
// 32-byte SHA-256 digest. Signed files carry exactly these bytes.
const unsigned char kTrailerDigestPrefix[15] = {0x30, 0x2D, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x20};

uint16_t Get16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint64_t FileTimeValue(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime; }

BOOL FailMemory() {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    CaptureSystemError("");
    return FALSE;
}

BOOL Md5Consumer(void* context, const unsigned char* data, uint32_t length) {
    MD5Update(static_cast<MD5_CTX*>(context), data, length);
    return TRUE;
}

BOOL Sha256Consumer(void* context, const unsigned char* data, uint32_t length) {
    SHA256Update(static_cast<SHA256_CTX*>(context), data, length);
    return TRUE;
}

void SortRanges(HashRange* ranges, size_t count) {
    std::stable_sort(ranges, ranges + count,
                     [](const HashRange& a, const HashRange& b) { return a.offset < b.offset; });
}

HashRange Range(uint64_t offset, uint32_t length, uint32_t zeroFill, uint32_t checksumExclude) {
    HashRange r;
    r.offset = offset;
    r.length = length;
    r.zeroFill = zeroFill;
    r.checksumExclude = checksumExclude;
    return r;
}

struct ParsedSignature {
    uint32_t kind;
    const unsigned char* signature;
    uint32_t signatureLength;
    const unsigned char* attributes;  // records after the first
    uint32_t attributesLength;
    const wchar_t* texts[4];
    FILETIME time8;
    FILETIME expiry;
};

// ---- trailer form ----

// FALSE only on a failed read; *present tells whether a trailer of a
// known version is there.
BOOL ReadSignatureTrailer(PeImage* image, unsigned char trailer[kSignatureTrailerSize], const TrailerKeyRow** row,
                          bool* present) {
    *present = false;
    const uint64_t tableSize = image->certTableSize;
    if (image->fileSize < tableSize || image->fileSize - tableSize < kSignatureTrailerSize) return TRUE;
    const uint64_t position = image->fileSize - tableSize - kSignatureTrailerSize;
    if (position < image->headersEnd) return TRUE;

    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)position;
    DWORD got = 0;
    if (!SetFilePointerEx(image->file, to, nullptr, FILE_BEGIN) ||
        !ReadFile(image->file, trailer, kSignatureTrailerSize, &got, nullptr)) {
        CaptureSystemError("");
        return FALSE;
    }
    if (got != kSignatureTrailerSize) {
        SetLibraryError(PE_ERROR_FORMAT);
        return FALSE;
    }
    if (memcmp(trailer, "olWc", 4) != 0 || memcmp(trailer + 660, "=82b", 4) != 0) return TRUE;
    const uint16_t version = Get16(trailer + 132);
    for (const TrailerKeyRow& r : TrailerKeyTable) {
        if (r.version != version) continue;
        *row = &r;
        image->trailerSignatureOffset = position + kTrailerSignatureOffset;
        image->trailerSignatureLength = kTrailerSignatureLength;
        image->trailerDigestEnd = position + kSignatureTrailerSize;
        *present = true;
        return TRUE;
    }
    return TRUE;
}

BOOL HashImageForTrailerSignature(PeImage* image, PeHashConsumer consumer, void* context) {
    HashRange ranges[5];
    size_t count = 0;
    if (image->isInit) ranges[count++] = Range(image->markerOffset, kPeMarkerLength, 1, 0);
    ranges[count++] = Range(image->checkSumOffset, 4, 1, 0);
    ranges[count++] = Range(image->securityDirOffset, 8, 1, 0);
    ranges[count++] = Range(image->trailerSignatureOffset, image->trailerSignatureLength, 1, 0);
    ranges[count++] = Range(image->trailerDigestEnd, 0, 0, 0);
    SortRanges(ranges, count);
    return HashFileRanges(image, ranges, count, consumer, context, nullptr, nullptr);
}

BOOL DigestImageTrailer(PeImage* image, unsigned char digest[32]) {
    SHA256_CTX sha;
    SHA256Init(&sha);
    if (!HashImageForTrailerSignature(image, Sha256Consumer, &sha)) return FALSE;
    SHA256Final(&sha, digest);
    return TRUE;
}

FileSignVerdict VerifyTrailerSignature(PeImage* image, const unsigned char trailer[kSignatureTrailerSize],
                                       const TrailerKeyRow* row) {
    unsigned char digest[32];
    if (!DigestImageTrailer(image, digest)) return FileSignInvalid;
    unsigned char payload[512];
    unsigned int payloadLength = sizeof payload;  // room, for an implementation that checks it
    if (row->keySize != sizeof(RSAPublicKey4096)) return FileSignInvalid;
    if (RSAPublicDecrypt4096(payload, &payloadLength, trailer + kTrailerSignatureOffset, kTrailerSignatureLength,
                             static_cast<const RSAPublicKey4096*>(row->key)) != 0)
        return FileSignInvalid;
    if (payloadLength != sizeof kTrailerDigestPrefix + sizeof digest) return FileSignInvalid;
    if (memcmp(payload, kTrailerDigestPrefix, sizeof kTrailerDigestPrefix) != 0) return FileSignInvalid;
    if (memcmp(payload + sizeof kTrailerDigestPrefix, digest, sizeof digest) != 0) return FileSignInvalid;
    return FileSignValid;
}

// ---- certificate-table form ----

BOOL FindSignatureCertEntries(PeImage* image, uint32_t* indices, uint32_t* count) {
    uint32_t all[kPeMaxCertificates];
    uint32_t total = 0;
    *count = 0;
    if (!EnumCertificates(image, kPeAnyCertificate, &total, all, kPeMaxCertificates)) return FALSE;
    for (uint32_t i = 0; i < total; ++i) {
        unsigned char header[8];
        uint32_t size = sizeof header;
        if (!GetCertificateData(image, all[i], header, &size)) return FALSE;
        if (Get16(header + 6) == kFileSignCertType) indices[(*count)++] = all[i];
    }
    return TRUE;
}

bool ParseSignatureTlv(const unsigned char* entry, uint32_t bytesRead, ParsedSignature* out) {
    memset(out, 0, sizeof *out);
    if (bytesRead < 8) return false;
    const uint32_t length = Get32(entry);
    if (length > bytesRead || length < 8 || Get16(entry + 4) != 0x0100) return false;

    uint32_t position = 8;
    if (length - position < 4) return false;
    uint16_t type = Get16(entry + position);
    uint16_t recordLength = Get16(entry + position + 2);
    if (type < 1 || type > 3 || recordLength <= 4 || recordLength - 4u > kMaxCertSignatureLength ||
        recordLength > length - position)
        return false;
    out->kind = type - 1u;
    out->signature = entry + position + 4;
    out->signatureLength = recordLength - 4u;
    position += recordLength;
    out->attributes = entry + position;
    out->attributesLength = length - position;

    while (position < length) {
        if (length - position < 4) return false;
        type = Get16(entry + position);
        recordLength = Get16(entry + position + 2);
        if (recordLength < 5 || recordLength > length - position) return false;
        const unsigned char* value = entry + position + 4;
        const uint32_t valueLength = recordLength - 4u;
        switch (type) {
        case 1: case 2: case 3:
            return false;  // a signature record is only ever first
        case 4: case 5: case 6: case 7: {
            if (valueLength % 2 != 0 || value[valueLength - 1] != 0 || value[valueLength - 2] != 0) return false;
            out->texts[type - 4] = reinterpret_cast<const wchar_t*>(value);
            break;
        }
        case 8: case 9: {
            if (recordLength != 12) return false;
            FILETIME t;
            t.dwLowDateTime = Get32(value);
            t.dwHighDateTime = Get32(value + 4);
            (type == 8 ? out->time8 : out->expiry) = t;
            break;
        }
        default:
            break;
        }
        position += recordLength;
    }
    return true;
}

// The digest leaves out the CheckSum field, the security directory entry
// and every 0xF000 entry with its padding; the checksum leaves out only
// the CheckSum field.
BOOL HashImageForCertSignature(PeImage* image, const uint32_t* signatureEntries, uint32_t entryCount,
                               PeHashConsumer consumer, void* context, uint32_t* checksum) {
    HashRange* ranges = (HashRange*)malloc((entryCount + 2) * sizeof(HashRange));
    if (!ranges) return FailMemory();
    size_t count = 0;
    ranges[count++] = Range(image->checkSumOffset, 4, 0, 1);
    ranges[count++] = Range(image->securityDirOffset, 8, 0, 0);
    for (uint32_t i = 0; i < entryCount; ++i) {
        const PeCertificate& cert = image->certs[signatureEntries[i]];
        const uint64_t padded = ((uint64_t)cert.dwLength + 7) & ~(uint64_t)7;
        ranges[count++] = Range((uint64_t)image->certTableOffset + cert.offset, (uint32_t)padded, 0, 0);
    }
    SortRanges(ranges, count);
    BOOL ok = HashFileRanges(image, ranges, count, consumer, context, PeChecksumConsumer, image);
    free(ranges);
    if (ok) *checksum = FinishPeChecksum(image, image->fileSize);
    return ok;
}

BOOL DigestImageCert(PeImage* image, const uint32_t* signatureEntries, uint32_t entryCount,
                     const ParsedSignature& parsed, unsigned char digest[16], uint32_t* checksum) {
    MD5_CTX md5;
    MD5Init(&md5);
    if (!HashImageForCertSignature(image, signatureEntries, entryCount, Md5Consumer, &md5, checksum)) return FALSE;
    MD5Update(&md5, parsed.attributes, parsed.attributesLength);
    MD5Final(digest, &md5);
    return TRUE;
}

bool IsSignatureExpired(const FILETIME& expiry) {
    const uint64_t value = FileTimeValue(expiry);
    if (value == 0) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return value < FileTimeValue(now);
}

bool RecoverMd5(const unsigned char* signature, uint32_t length, const RSAPublicKey* key,
                const unsigned char digest[16]) {
    unsigned char payload[128];
    unsigned int payloadLength = sizeof payload;
    if (RSAPublicDecrypt(payload, &payloadLength, signature, length, key) != 0) return false;
    return payloadLength == 16 && memcmp(payload, digest, 16) == 0;
}

// ---- resource form ----

BOOL HashImageForResourceSignature(PeImage* image, PeHashConsumer consumer, void* context) {
    HashRange ranges[3] = {
        Range(image->checkSumOffset, 4, 1, 0),
        Range(image->securityDirOffset, 8, 1, 0),
        Range(image->resourceDirOffset, 0, 0, 0),
    };
    SortRanges(ranges, 3);
    return HashFileRanges(image, ranges, 3, consumer, context, nullptr, nullptr);
}

BOOL DigestImageResource(PeImage* image, unsigned char digest[16]) {
    MD5_CTX md5;
    MD5Init(&md5);
    if (!HashImageForResourceSignature(image, Md5Consumer, &md5)) return FALSE;
    MD5Final(digest, &md5);
    return TRUE;
}

FileSignVerdict VerifyResourceSignature(PeImage* image, const RSAPublicKey* key, FileSignatureInfo* work,
                                        FileSignatureInfo* info) {
    if (image->resourceDirOffset == 0) return FileSignNoSignature;
    work->kind = FileSignKindResource;
    if (info) info->status = FileSignStatusEvaluated;
    unsigned char digest[16];
    if (!DigestImageResource(image, digest)) return FileSignInvalid;
    if (!RecoverMd5(image->resourceSignature, kPeResourceSignatureSize, key, digest)) return FileSignInvalid;
    return FileSignValid;
}

// Evaluates the first 0xF000 entry. FALSE ends the call without a verdict.
BOOL VerifyCertEntry(PeImage* image, const uint32_t* entries, uint32_t entryCount, unsigned char* buffer,
                     uint32_t bufferSize, const RSAPublicKey* key, FileSignatureInfo* work, FileSignatureInfo* info,
                     FileSignVerdict* verdict) {
    const PeCertificate& cert = image->certs[entries[0]];
    if (cert.dwLength > bufferSize) {
        if (info) {
            info->status = FileSignStatusBufferTooSmall;
            info->size = cert.dwLength;
        }
        SetLibraryError(PE_ERROR_BUFFER_TOO_SMALL);
        return FALSE;
    }
    uint32_t bytesRead = bufferSize;
    if (!GetCertificateData(image, entries[0], buffer, &bytesRead)) return FALSE;

    ParsedSignature parsed;
    if (!ParseSignatureTlv(buffer, bytesRead, &parsed)) {
        SetLibraryError(PE_ERROR_FORMAT);
        *verdict = FileSignInvalid;
        return TRUE;
    }
    if (info) {
        info->status = FileSignStatusEvaluated;
        info->size = bytesRead;
    }
    work->kind = parsed.kind;
    work->text4 = parsed.texts[0];
    work->text5 = parsed.texts[1];
    work->text6 = parsed.texts[2];
    work->text7 = parsed.texts[3];
    work->time8 = parsed.time8;
    work->expiry = parsed.expiry;

    for (uint32_t i = 0; i < image->certPaddingCount; ++i) {
        if (image->certPadding[i] != 0) {
            *verdict = FileSignInvalid;
            return TRUE;
        }
    }
    if (parsed.kind == FileSignKindCertType1) {
        *verdict = FileSignNoSignature;
        return TRUE;
    }
    unsigned char digest[16];
    uint32_t checksum = 0;
    if (!DigestImageCert(image, entries, entryCount, parsed, digest, &checksum)) return FALSE;
    if (checksum != image->storedCheckSum) {
        *verdict = FileSignInvalid;
        return TRUE;
    }
    if (!RecoverMd5(parsed.signature, parsed.signatureLength, key, digest)) {
        *verdict = FileSignInvalid;
        return TRUE;
    }
    *verdict = IsSignatureExpired(parsed.expiry) ? FileSignExpired : FileSignValid;
    return TRUE;
}

BOOL ChooseAndVerify(PeImage* image, unsigned char* buffer, uint32_t bufferSize, const RSAPublicKey* primaryKey,
                     const RSAPublicKey* resourceKey, FileSignatureInfo* work, FileSignatureInfo* info,
                     FileSignVerdict* verdict) {
    unsigned char trailer[kSignatureTrailerSize];
    const TrailerKeyRow* row = nullptr;
    bool present = false;
    if (!ReadSignatureTrailer(image, trailer, &row, &present)) return FALSE;
    if (present) {
        work->kind = FileSignKindTrailer;
        if (info) info->status = FileSignStatusEvaluated;
        *verdict = VerifyTrailerSignature(image, trailer, row);
        return TRUE;
    }

    uint32_t entries[kPeMaxCertificates];
    uint32_t entryCount = 0;
    if (!FindSignatureCertEntries(image, entries, &entryCount)) return FALSE;
    if (entryCount > 0)
        return VerifyCertEntry(image, entries, entryCount, buffer, bufferSize, primaryKey, work, info, verdict);

    *verdict = VerifyResourceSignature(image, resourceKey, work, info);
    return TRUE;
}

}  // namespace

BOOL VerifyFileSignature(HANDLE file, FileSignVerdict* verdict, FileSignatureInfo* info,
                         const RSAPublicKey* primaryKey, const RSAPublicKey* resourceKey) {
    unsigned char* buffer;
    uint32_t bufferSize;
    unsigned char* ownBuffer = nullptr;
    if (info) {
        info->status = FileSignStatusNothing;
        info->size = 0;
        if (!info->buffer || info->bufferSize == 0) {
            info->status = FileSignStatusNoBuffer;
            SetLastError(ERROR_INVALID_PARAMETER);
            CaptureSystemError("");
            return FALSE;
        }
        buffer = static_cast<unsigned char*>(info->buffer);
        bufferSize = info->bufferSize;
    } else {
        ownBuffer = static_cast<unsigned char*>(malloc(kFileSignBufferSize));
        if (!ownBuffer) return FailMemory();
        buffer = ownBuffer;
        bufferSize = kFileSignBufferSize;
    }

    BOOL ok = FALSE;
    PeImage* image = OpenPeImage(file);
    if (image) {
        FileSignatureInfo work = {};
        FileSignVerdict result = FileSignNoSignature;
        ok = ChooseAndVerify(image, buffer, bufferSize, primaryKey, resourceKey, &work, info, &result);
        if (ok) {
            if (verdict) *verdict = result;
            if (info) {
                info->kind = work.kind;
                info->text4 = work.text4;
                info->text5 = work.text5;
                info->text6 = work.text6;
                info->text7 = work.text7;
                info->time8 = work.time8;
                info->expiry = work.expiry;
            }
        }
        ClosePeImage(image);
    }
    free(ownBuffer);
    return ok;
}

BOOL VerifyFileSignatureW(const wchar_t* path, FileSignVerdict* verdict, FileSignatureInfo* info) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (info) info->status = FileSignStatusNothing;
        CaptureSystemError("");
        return FALSE;
    }
    BOOL ok = VerifyFileSignature(file, verdict, info, &FileSignKeyPrimary, &FileSignKeyResource);
    CloseHandle(file);
    return ok;
}
