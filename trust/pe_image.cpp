#include "pe_image.h"

#include <cstdlib>
#include <cstring>

#include "error_store.h"

namespace {

// Every failure path records its reason once, where it is detected.
BOOL Fail(uint32_t code) {
    SetLibraryError(code);
    return FALSE;
}

BOOL FailSystem() {
    CaptureSystemError("");
    return FALSE;
}

uint16_t Get16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

BOOL Seek(HANDLE file, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return FailSystem();
    return TRUE;
}

BOOL ReadExact(HANDLE file, void* dest, uint32_t length) {
    DWORD got = 0;
    if (!ReadFile(file, dest, length, &got, nullptr)) return FailSystem();
    // A file that shrank under us, or a device that returns less.
    if (got != length) return Fail(PE_ERROR_FORMAT);
    return TRUE;
}

bool InFile(const PeImage* image, uint64_t offset, uint64_t length) {
    return offset <= image->fileSize && length <= image->fileSize - offset;
}

BOOL ReadAt(PeImage* image, uint64_t offset, void* dest, uint32_t length) {
    if (!InFile(image, offset, length)) return Fail(PE_ERROR_FORMAT);
    if (length == 0) return TRUE;
    if (!Seek(image->file, offset)) return FALSE;
    return ReadExact(image->file, dest, length);
}

// Header reads are small and close together; one cache window serves
// them. Larger reads go straight to the file.
BOOL ReadHeader(PeImage* image, uint64_t offset, void* dest, uint32_t length) {
    if (!InFile(image, offset, length)) return Fail(PE_ERROR_FORMAT);
    if (length > kPeHeaderCacheSize) return ReadAt(image, offset, dest, length);
    if (offset < image->cacheOffset || offset + length > image->cacheOffset + image->cacheLength) {
        uint64_t rest = image->fileSize - offset;
        uint32_t window = rest < kPeHeaderCacheSize ? (uint32_t)rest : kPeHeaderCacheSize;
        image->cacheLength = 0;
        if (!ReadAt(image, offset, image->cache, window)) return FALSE;
        image->cacheOffset = offset;
        image->cacheLength = window;
    }
    memcpy(dest, image->cache + (offset - image->cacheOffset), length);
    return TRUE;
}

// The resource data lies in the section before the first one whose
// VirtualAddress is above the RVA; the whole range must be inside both its
// virtual and its raw size.
bool MapRva(const PeImage* image, uint32_t rva, uint32_t size, uint64_t* fileOffset) {
    const PeSectionHeader* found = nullptr;
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        if (image->sections[i].virtualAddress > rva) break;
        found = &image->sections[i];
    }
    if (!found) return false;
    uint64_t end = (uint64_t)(rva - found->virtualAddress) + size;
    if (end > found->virtualSize || end > found->sizeOfRawData) return false;
    *fileOffset = (uint64_t)found->pointerToRawData + (rva - found->virtualAddress);
    return true;
}

// One level of the resource tree: the entry with the wanted id (or the
// first numeric one), which must be a subdirectory or a data entry as the
// level requires. Returns FALSE only on a failed read; *hit tells a miss.
BOOL FindResourceEntry(PeImage* image, uint64_t base, uint32_t dirOffset, bool anyId, uint32_t id,
                       bool wantDirectory, uint32_t* target, bool* hit) {
    *hit = false;
    unsigned char dir[16];
    if (!ReadHeader(image, base + dirOffset, dir, sizeof dir)) return FALSE;
    uint32_t count = (uint32_t)Get16(dir + 12) + Get16(dir + 14);
    if (count > kPeMaxResourceEntries) count = kPeMaxResourceEntries;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char entry[8];
        if (!ReadHeader(image, base + dirOffset + 16 + (uint64_t)i * 8, entry, sizeof entry)) return FALSE;
        uint32_t name = Get32(entry);
        uint32_t data = Get32(entry + 4);
        if (name & 0x80000000u) continue;  // named entry
        if (!anyId && name != id) continue;
        bool isDirectory = (data & 0x80000000u) != 0;
        if (isDirectory != wantDirectory) return TRUE;
        *target = data & 0x7FFFFFFFu;
        *hit = true;
        return TRUE;
    }
    return TRUE;
}

BOOL ReadResourceSignature(PeImage* image) {
    uint64_t base;
    if (!MapRva(image, image->resourceRva, image->resourceSize, &base)) return TRUE;
    uint32_t typeDir, nameDir, dataEntry;
    bool hit;
    if (!FindResourceEntry(image, base, 0, false, 10 /* RT_RCDATA */, true, &typeDir, &hit)) return FALSE;
    if (!hit) return TRUE;
    if (!FindResourceEntry(image, base, typeDir, false, 864, true, &nameDir, &hit)) return FALSE;
    if (!hit) return TRUE;
    if (!FindResourceEntry(image, base, nameDir, true, 0, false, &dataEntry, &hit)) return FALSE;
    if (!hit) return TRUE;
    unsigned char entry[16];
    if (!ReadHeader(image, base + dataEntry, entry, sizeof entry)) return FALSE;
    uint32_t dataRva = Get32(entry);
    if (Get32(entry + 4) != kPeResourceSignatureSize) return TRUE;
    uint64_t dataOffset;
    if (!MapRva(image, dataRva, kPeResourceSignatureSize, &dataOffset)) return TRUE;
    if (!ReadHeader(image, dataOffset, image->resourceSignature, kPeResourceSignatureSize)) return FALSE;
    image->resourceDirOffset = base;
    return TRUE;
}

BOOL WalkCertificateTable(PeImage* image) {
    uint64_t position = 0;
    const uint64_t tableSize = image->certTableSize;
    while (position < tableSize) {
        unsigned char header[8];
        if (!ReadHeader(image, (uint64_t)image->certTableOffset + position, header, sizeof header)) return FALSE;
        uint32_t length = Get32(header);
        // An entry shorter than its own header would never move the walk on.
        if (length < 8) return Fail(PE_ERROR_FORMAT);
        if (image->certCount == kPeMaxCertificates) return Fail(PE_ERROR_TOO_MANY_CERTS);
        PeCertificate& cert = image->certs[image->certCount];
        cert.offset = (uint32_t)position;
        cert.dwLength = length;
        cert.wCertificateType = Get16(header + 6);
        cert.index = (uint16_t)image->certCount;
        ++image->certCount;
        position += ((uint64_t)length + 7) & ~(uint64_t)7;
    }
    if (position != tableSize) return Fail(PE_ERROR_FORMAT);
    return TRUE;
}

BOOL ParseHeaders(PeImage* image) {
    unsigned char dos[64];
    if (!ReadHeader(image, 0, dos, sizeof dos)) return FALSE;
    int32_t lfanew = (int32_t)Get32(dos + 60);
    if (dos[0] != 'M' || dos[1] != 'Z' || lfanew < 1) return Fail(PE_ERROR_FORMAT);
    image->peOffset = (uint32_t)lfanew;
    const uint64_t pe = image->peOffset;

    unsigned char signature[4];
    if (!ReadHeader(image, pe, signature, sizeof signature)) return FALSE;
    if (memcmp(signature, "PE\0\0", 4) != 0) return Fail(PE_ERROR_FORMAT);

    if (lfanew >= (int32_t)(kPeMarkerOffset + kPeMarkerLength)) {
        unsigned char marker[kPeMarkerLength];
        if (!ReadHeader(image, kPeMarkerOffset, marker, sizeof marker)) return FALSE;
        if (Get32(marker) == kPeMarker) image->markerOffset = kPeMarkerOffset;
    }

    unsigned char fileHeader[20];
    if (!ReadHeader(image, pe + 4, fileHeader, sizeof fileHeader)) return FALSE;
    image->numberOfSections = Get16(fileHeader + 2);
    image->sizeOfOptionalHeader = Get16(fileHeader + 16);

    const uint64_t optional = pe + 24;
    unsigned char magic[2];
    if (!ReadHeader(image, optional, magic, sizeof magic)) return FALSE;
    uint32_t minimum, maximum, directories;
    switch (Get16(magic)) {
    case 0x10B: minimum = 120; maximum = 224; directories = 96; break;
    case 0x20B: minimum = 136; maximum = 240; directories = 112; image->isPe32Plus = TRUE; break;
    default: return Fail(PE_ERROR_FORMAT);
    }
    if (image->sizeOfOptionalHeader < minimum) return Fail(PE_ERROR_FORMAT);
    // A short optional header leaves the later directories absent (zero).
    unsigned char header[240] = {};
    uint32_t readSize = image->sizeOfOptionalHeader < maximum ? image->sizeOfOptionalHeader : maximum;
    if (!ReadHeader(image, optional, header, readSize)) return FALSE;

    image->checkSumOffset = optional + 64;
    image->storedCheckSum = Get32(header + 64);
    image->isNative = Get16(header + 68) == IMAGE_SUBSYSTEM_NATIVE;
    image->resourceRva = Get32(header + directories + 16);
    image->resourceSize = Get32(header + directories + 20);
    image->securityDirOffset = optional + directories + 32;
    image->securitySizeOffset = image->securityDirOffset + 4;
    image->certTableOffset = Get32(header + directories + 32);
    image->certTableSize = Get32(header + directories + 36);

    image->sectionTableOffset = optional + image->sizeOfOptionalHeader;
    image->headersEnd = optional + readSize;
    const bool initCandidate = image->markerOffset != 0 && image->isNative && !image->isPe32Plus;
    if (image->resourceRva != 0 || initCandidate) {
        uint32_t count = image->numberOfSections < kPeMaxSections ? image->numberOfSections : kPeMaxSections;
        if (count > 0) {
            image->sections = (PeSectionHeader*)calloc(count, sizeof(PeSectionHeader));
            if (!image->sections) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FailSystem();
            }
            if (!ReadHeader(image, image->sectionTableOffset, image->sections, count * (uint32_t)sizeof(PeSectionHeader)))
                return FALSE;
            image->sectionCount = count;
        }
        image->headersEnd = image->sectionTableOffset + (uint64_t)count * sizeof(PeSectionHeader);
    }

    if (initCandidate) {
        for (uint32_t i = 0; i < image->sectionCount; ++i) {
            if (memcmp(image->sections[i].name, "INIT\0", 5) == 0) {
                image->isInit = TRUE;
                break;
            }
        }
    }

    if (image->resourceRva != 0 && !ReadResourceSignature(image)) return FALSE;
    if (image->certTableOffset != 0 && image->certTableSize != 0 && !WalkCertificateTable(image)) return FALSE;
    return TRUE;
}

// Feeds [from, to) of the file; the first read makes the rest whole
// buffers.
BOOL HashStretch(PeImage* image, uint64_t from, uint64_t to, PeHashConsumer digest, void* digestContext,
                 PeHashConsumer checksum, void* checksumContext) {
    if (from >= to) return TRUE;
    if (!Seek(image->file, from)) return FALSE;
    uint64_t remaining = to - from;
    uint32_t chunk = (uint32_t)(remaining % kPeHashBufferSize);
    if (chunk == 0) chunk = kPeHashBufferSize;
    while (remaining > 0) {
        if (!ReadExact(image->file, image->hashBuffer, chunk)) return FALSE;
        if (digest && !digest(digestContext, image->hashBuffer, chunk)) return Fail(PE_ERROR_CONSUMER);
        if (checksum && !checksum(checksumContext, image->hashBuffer, chunk)) return Fail(PE_ERROR_CONSUMER);
        remaining -= chunk;
        chunk = kPeHashBufferSize;
    }
    return TRUE;
}

BOOL FeedZeros(PeImage* image, uint64_t length, PeHashConsumer consumer, void* context) {
    memset(image->hashBuffer, 0, kPeHashBufferSize);
    while (length > 0) {
        uint32_t chunk = length < kPeHashBufferSize ? (uint32_t)length : kPeHashBufferSize;
        if (!consumer(context, image->hashBuffer, chunk)) return Fail(PE_ERROR_CONSUMER);
        length -= chunk;
    }
    return TRUE;
}

}  // namespace

PeImage* OpenPeImage(HANDLE file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        FailSystem();
        return nullptr;
    }
    PeImage* image = (PeImage*)calloc(1, sizeof(PeImage));
    if (!image) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        FailSystem();
        return nullptr;
    }
    image->file = file;
    image->fileSize = (uint64_t)size.QuadPart;
    if (!ParseHeaders(image)) {
        ClosePeImage(image);
        return nullptr;
    }
    return image;
}

void ClosePeImage(PeImage* image) {
    if (!image) return;
    free(image->sections);
    free(image);
}

BOOL EnumCertificates(PeImage* image, uint16_t type, uint32_t* count, uint32_t* indices, uint32_t arraySize) {
    uint32_t found = 0;
    BOOL full = FALSE;
    for (uint32_t i = 0; i < image->certCount; ++i) {
        if (type != kPeAnyCertificate && image->certs[i].wCertificateType != type) continue;
        if (found < arraySize && indices)
            indices[found] = image->certs[i].index;
        else
            full = TRUE;
        ++found;
    }
    if (count) *count = full ? arraySize : found;
    if (full) return Fail(PE_ERROR_INDEX_LIST_FULL);
    return TRUE;
}

BOOL GetCertificateData(PeImage* image, uint32_t index, void* buffer, uint32_t* size) {
    if (index >= image->certCount) return Fail(PE_ERROR_CERT_NOT_FOUND);
    const PeCertificate& cert = image->certs[index];
    const uint64_t offset = (uint64_t)image->certTableOffset + cert.offset;
    if (*size == 8) return ReadAt(image, offset, buffer, 8);
    if (cert.dwLength > *size) {
        *size = cert.dwLength;
        return Fail(PE_ERROR_BUFFER_TOO_SMALL);
    }
    if (!ReadAt(image, offset, buffer, cert.dwLength)) return FALSE;
    *size = cert.dwLength;
    image->certPaddingCount = (8 - (cert.dwLength & 7)) & 7;
    return ReadAt(image, offset + cert.dwLength, image->certPadding, image->certPaddingCount);
}

BOOL HashFileRanges(PeImage* image, const HashRange* ranges, size_t rangeCount, PeHashConsumer digest,
                    void* digestContext, PeHashConsumer checksum, void* checksumContext) {
    if (checksum) {
        image->checksumSum = 0;
        image->checksumOddByte = 0;
        image->checksumHasOddByte = FALSE;
    }
    uint64_t position = 0;
    for (size_t i = 0; i < rangeCount; ++i) {
        const HashRange& range = ranges[i];
        if (range.zeroFill && range.length > kPeHashBufferSize) return Fail(PE_ERROR_ZERO_RANGE);
        if (!InFile(image, range.offset, range.length)) return Fail(PE_ERROR_FORMAT);
        // Ranges from a hostile file may overlap; what an earlier range
        // already covered is not walked twice.
        uint64_t start = range.offset;
        uint64_t end = range.offset + range.length;
        if (start < position) start = position;
        if (!HashStretch(image, position, start, digest, digestContext, checksum, checksumContext)) return FALSE;
        if (range.length == 0) return TRUE;
        if (end <= start) continue;
        if (range.zeroFill && !FeedZeros(image, end - start, digest, digestContext)) return FALSE;
        if (checksum) {
            // Excluded bytes count as zeros so that the words after them
            // keep their place.
            if (range.checksumExclude) {
                if (!FeedZeros(image, end - start, checksum, checksumContext)) return FALSE;
            } else if (!HashStretch(image, start, end, nullptr, nullptr, checksum, checksumContext)) {
                return FALSE;
            }
        }
        position = end;
    }
    return HashStretch(image, position, image->fileSize, digest, digestContext, checksum, checksumContext);
}

BOOL PeChecksumConsumer(void* context, const unsigned char* data, uint32_t length) {
    PeImage* image = static_cast<PeImage*>(context);
    uint32_t i = 0;
    if (image->checksumHasOddByte && length > 0) {
        image->checksumSum += image->checksumOddByte | ((uint32_t)data[0] << 8);
        image->checksumHasOddByte = FALSE;
        i = 1;
    }
    uint64_t sum = image->checksumSum;
    // Two words at a time: the halves of a little-endian 32-bit load.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the words are read in the machine's own order");
    for (; i + 3 < length; i += 4) {
        uint32_t pair;
        memcpy(&pair, data + i, 4);
        sum += (pair & 0xFFFF) + (pair >> 16);
    }
    for (; i + 1 < length; i += 2) sum += (uint32_t)data[i] | ((uint32_t)data[i + 1] << 8);
    image->checksumSum = sum;
    if (i < length) {
        image->checksumOddByte = data[i];
        image->checksumHasOddByte = TRUE;
    }
    return TRUE;
}

uint32_t FinishPeChecksum(PeImage* image, uint64_t fileSize) {
    uint64_t sum = image->checksumSum;
    if (image->checksumHasOddByte) sum += image->checksumOddByte;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + fileSize);
}
