// A tolerant reader of PE files opened by handle, for the code-signature
// verifier: header field positions a signature must leave out, the
// certificate table, the 128-byte resource signature, and a range hasher
// that feeds any digest and the PE checksum in one pass over the file.
// Files are hostile input: every position is checked against the file size
// before it is read. Failures are recorded in the thread's error record.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// Library error codes (type THREADERROR_LIBRARY).
enum PeImageError : uint32_t {
    PE_ERROR_FORMAT = 1,           // bad header, short read, read past the end, bad certificate table or record
    PE_ERROR_CERT_NOT_FOUND = 2,   // no certificate entry with that index
    PE_ERROR_BUFFER_TOO_SMALL = 5, // certificate entry larger than the buffer
    PE_ERROR_ZERO_RANGE = 8,       // zero-filled hash range above the hash buffer
    PE_ERROR_INDEX_LIST_FULL = 14, // certificate index list full
    PE_ERROR_TOO_MANY_CERTS = 16,  // more than kPeMaxCertificates entries
    PE_ERROR_CONSUMER = 17,        // a digest or checksum consumer failed
};

constexpr uint32_t kPeHeaderCacheSize = 16 * 1024;
constexpr uint32_t kPeHashBufferSize = 32 * 1024;
constexpr uint32_t kPeMaxSections = 819;
constexpr uint32_t kPeMaxResourceEntries = 4096;
constexpr uint32_t kPeMaxCertificates = 256;
constexpr uint32_t kPeResourceSignatureSize = 128;
constexpr uint32_t kPeMarker = 0x82C8851F;
constexpr uint32_t kPeMarkerOffset = 128;
constexpr uint32_t kPeMarkerLength = 144;
constexpr uint16_t kPeAnyCertificate = 255;  // EnumCertificates: every type

struct PeCertificate {
    uint32_t offset;  // within the certificate table
    uint32_t dwLength;
    uint16_t wCertificateType;
    uint16_t index;   // position in the table
};

struct PeSectionHeader {
    char name[8];
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t sizeOfRawData;
    uint32_t pointerToRawData;
    uint32_t pointerToRelocations;
    uint32_t pointerToLinenumbers;
    uint16_t numberOfRelocations;
    uint16_t numberOfLinenumbers;
    uint32_t characteristics;
};
static_assert(sizeof(PeSectionHeader) == 40, "section header");

// One range of the hash walk. Ranges are given in offset order.
struct HashRange {
    uint64_t offset;
    uint32_t length;           // 0: the digest ends at offset
    uint32_t zeroFill;         // 1: feed length zero bytes to the digest instead; 0: leave the range out
    uint32_t checksumExclude;  // 1: leave the range's real bytes out of the PE checksum
};

// Digest and checksum consumers: take bytes, report success.
typedef BOOL (*PeHashConsumer)(void* context, const unsigned char* data, uint32_t length);

struct PeImage {
    HANDLE file;
    uint64_t fileSize;

    uint32_t peOffset;            // e_lfanew
    uint64_t checkSumOffset;      // optional header CheckSum field
    uint64_t securityDirOffset;   // data directory 4
    uint64_t securitySizeOffset;  // its Size field
    uint32_t certTableOffset;     // as the security directory says
    uint32_t certTableSize;
    uint32_t storedCheckSum;
    BOOL isPe32Plus;
    BOOL isNative;
    BOOL isInit;
    uint32_t markerOffset;        // 0 or kPeMarkerOffset
    uint16_t numberOfSections;    // as the file header says
    uint16_t sizeOfOptionalHeader;
    uint32_t sectionCount;        // headers read (at most kPeMaxSections)
    uint64_t sectionTableOffset;
    uint64_t headersEnd;          // end of the headers read
    uint32_t resourceRva;
    uint32_t resourceSize;
    uint64_t resourceDirOffset;   // 0: no resource signature
    unsigned char resourceSignature[kPeResourceSignatureSize];

    // Filled by the signature verifier's trailer reader.
    uint64_t trailerSignatureOffset;
    uint32_t trailerSignatureLength;
    uint64_t trailerDigestEnd;

    uint32_t certCount;
    PeCertificate certs[kPeMaxCertificates];
    unsigned char certPadding[8];  // bytes after the last entry read, up to its 8-byte boundary
    uint32_t certPaddingCount;

    PeSectionHeader* sections;     // sectionCount headers, or null

    uint64_t cacheOffset;
    uint32_t cacheLength;
    unsigned char cache[kPeHeaderCacheSize];
    unsigned char hashBuffer[kPeHashBufferSize];

    uint64_t checksumSum;          // 16-bit word sum, carries not yet folded
    uint32_t checksumOddByte;      // pending low byte of a word
    BOOL checksumHasOddByte;
};

// Null on failure; the thread's error record says why. The handle stays
// the caller's.
PeImage* OpenPeImage(HANDLE file);
void ClosePeImage(PeImage* image);  // null allowed

// Indices of the entries of one type (kPeAnyCertificate: all) in table
// order. *count receives the number found; error 14 when they do not fit.
BOOL EnumCertificates(PeImage* image, uint16_t type, uint32_t* count, uint32_t* indices, uint32_t arraySize);

// Reads the whole entry, header included, then the bytes up to its 8-byte
// boundary into image->certPadding. *size: in, the buffer size; with error
// 5 it receives dwLength. A buffer of exactly 8 bytes receives the header
// alone, for callers that only test the type.
BOOL GetCertificateData(PeImage* image, uint32_t index, void* buffer, uint32_t* size);

// One pass from offset 0 to the end of the file (or to a range of length
// 0): bytes outside the ranges go to the digest and the checksum. With a
// checksum consumer, the image's checksum accumulator is reset first;
// PeChecksumConsumer is the one FinishPeChecksum reads back.
BOOL HashFileRanges(PeImage* image, const HashRange* ranges, size_t rangeCount, PeHashConsumer digest,
                    void* digestContext, PeHashConsumer checksum, void* checksumContext);
BOOL PeChecksumConsumer(void* image, const unsigned char* data, uint32_t length);
// The standard PE image checksum from the accumulator.
uint32_t FinishPeChecksum(PeImage* image, uint64_t fileSize);
