#include <gtest/gtest.h>

#include "md5.h"
#include "pe_fixture_util.h"
#include "pe_image.h"

using namespace petest;

namespace {

std::wstring OwnProgram() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

BOOL Md5Feed(void* context, const unsigned char* data, uint32_t length) {
    MD5Update(static_cast<MD5_CTX*>(context), data, length);
    return TRUE;
}

BOOL Refuse(void*, const unsigned char*, uint32_t) { return FALSE; }

// What the walk should feed, built from a copy of the file.
std::string ExpectedMd5(const Bytes& file, const std::vector<HashRange>& ranges) {
    Bytes stream;
    size_t position = 0;
    size_t end = file.size();
    for (const HashRange& r : ranges) {
        stream.insert(stream.end(), file.begin() + position, file.begin() + r.offset);
        if (r.length == 0) {
            end = r.offset;
            position = end;
            break;
        }
        if (r.zeroFill) stream.insert(stream.end(), r.length, 0);
        position = r.offset + r.length;
    }
    if (position < end) stream.insert(stream.end(), file.begin() + position, file.begin() + end);
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, stream.data(), stream.size());
    unsigned char digest[16];
    MD5Final(digest, &md5);
    return std::string((const char*)digest, 16);
}

std::string WalkMd5(PeImage* image, const std::vector<HashRange>& ranges, BOOL* ok) {
    MD5_CTX md5;
    MD5Init(&md5);
    *ok = HashFileRanges(image, ranges.data(), ranges.size(), Md5Feed, &md5, nullptr, nullptr);
    unsigned char digest[16];
    MD5Final(digest, &md5);
    return std::string((const char*)digest, 16);
}

}  // namespace

// The test program is a few MB: stretches of many 32 KB reads, ranges on
// and next to read boundaries.
TEST(PeHash, RangesAreZeroFilledOrLeftOut) {
    const std::wstring path = OwnProgram();
    const Bytes file = ReadAll(path);
    ASSERT_GT(file.size(), 400000u);
    File handle(path);
    PeImage* image = OpenPeImage(handle.get());
    ASSERT_NE(image, nullptr);

    const uint64_t size = file.size();
    const std::vector<std::vector<HashRange>> lists = {
        {},
        {{5, 3, 1, 0}, {32767, 2, 0, 0}, {65536, 32768, 1, 0}, {200001, 40000, 0, 0}},
        {{0, 4, 1, 0}, {32768 * 3, 1, 0, 0}, {size - 7, 0, 0, 0}},
        {{image->checkSumOffset, 4, 1, 0}, {image->securityDirOffset, 8, 1, 0}, {size - 32768 - 1, 32768, 1, 0}},
        {{size - 1, 1, 0, 0}},
        {{size, 0, 0, 0}},
        {{12345, 0, 0, 0}},
        {{0, 0, 0, 0}},
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        BOOL ok = FALSE;
        std::string got = WalkMd5(image, lists[i], &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, ExpectedMd5(file, lists[i]));
    }

    // The checksum sees the real bytes of every range it does not exclude,
    // zero-filled or left out of the digest alike.
    std::vector<HashRange> ranges = {{image->checkSumOffset, 4, 0, 1}, {size / 2, 32768, 1, 0},
                                     {size / 2 + 40000, 70001, 0, 0}};
    MD5_CTX md5;
    MD5Init(&md5);
    ASSERT_TRUE(HashFileRanges(image, ranges.data(), ranges.size(), Md5Feed, &md5, PeChecksumConsumer, image));
    EXPECT_EQ(FinishPeChecksum(image, size), PlainPeChecksum(file));
    ClosePeImage(image);
}

TEST(PeHash, RefusedRanges) {
    File handle(OwnProgram());
    PeImage* image = OpenPeImage(handle.get());
    ASSERT_NE(image, nullptr);
    const uint64_t size = image->fileSize;
    struct Case {
        const char* what;
        HashRange range;
        PeHashConsumer consumer;
        uint32_t error;  // 0: succeeds
    };
    const Case cases[] = {
        {"zero-fill of 32,768", {100, 32768, 1, 0}, Md5Feed, 0},
        {"zero-fill of 32,769", {100, 32769, 1, 0}, Md5Feed, PE_ERROR_ZERO_RANGE},
        {"left-out range of 1 MB", {100, 1 << 20, 0, 0}, Md5Feed, 0},
        {"range past the end", {size - 4, 8, 0, 0}, Md5Feed, PE_ERROR_FORMAT},
        {"range after the end", {size + 1, 0, 0, 0}, Md5Feed, PE_ERROR_FORMAT},
        {"digest consumer fails", {100, 4, 1, 0}, Refuse, PE_ERROR_CONSUMER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MD5_CTX md5;
        MD5Init(&md5);
        SetLibraryError(0);
        BOOL ok = HashFileRanges(image, &c.range, 1, c.consumer, &md5, nullptr, nullptr);
        EXPECT_EQ(ok != FALSE, c.error == 0);
        if (c.error) {
            EXPECT_EQ(ErrorPart()->type, (uint32_t)THREADERROR_LIBRARY);
            EXPECT_EQ(ErrorPart()->code, c.error);
        }
    }
    HashRange none = {0, 0, 0, 0};
    MD5_CTX md5;
    MD5Init(&md5);
    SetLibraryError(0);
    EXPECT_FALSE(HashFileRanges(image, &none, 0, Md5Feed, &md5, Refuse, nullptr));
    EXPECT_EQ(ErrorPart()->code, (uint32_t)PE_ERROR_CONSUMER) << "a failing checksum consumer";
    ClosePeImage(image);
}
