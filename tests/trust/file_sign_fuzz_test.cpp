#include <gtest/gtest.h>

#include <random>

#include "file_sign.h"
#include "keys.h"
#include "pe_fixture_util.h"
#include "pe_image.h"

using namespace petest;

namespace {

BOOL Discard(void*, const unsigned char*, uint32_t) { return TRUE; }

// Everything a hostile file can reach: the reader's tables, each entry, a
// hash walk over the ranges the verifier would use, and the verifier.
void Exercise(const std::wstring& path, unsigned char* buffer) {
    File file(path);
    ASSERT_TRUE(file.ok());
    if (PeImage* image = OpenPeImage(file.get())) {
        EXPECT_LE(image->certCount, kPeMaxCertificates);
        EXPECT_LE(image->sectionCount, kPeMaxSections);
        uint32_t indices[kPeMaxCertificates], count = 0;
        if (EnumCertificates(image, kPeAnyCertificate, &count, indices, kPeMaxCertificates)) {
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t size = kFileSignBufferSize;
                GetCertificateData(image, indices[i], buffer, &size);
                EXPECT_LE(image->certPaddingCount, 7u);
            }
        }
        HashRange ranges[3] = {{image->checkSumOffset, 4, 1, 1},
                               {image->securityDirOffset, 8, 1, 0},
                               {image->resourceDirOffset, 0, 0, 0}};
        HashFileRanges(image, ranges, image->resourceDirOffset > image->securityDirOffset ? 3 : 2, Discard,
                       nullptr, PeChecksumConsumer, image);
        ClosePeImage(image);
    }
    FileSignatureInfo info = {};
    info.buffer = buffer;
    info.bufferSize = kFileSignBufferSize;
    FileSignVerdict verdict = (FileSignVerdict)0xEE;
    if (VerifyFileSignature(file.get(), &verdict, &info, &FileSignKeyPrimary, &FileSignKeyResource)) {
        EXPECT_LE((uint32_t)verdict, 3u);
        EXPECT_LE(info.kind, 4u);
        EXPECT_LE(info.status, 1u);
    } else {
        EXPECT_EQ(verdict, (FileSignVerdict)0xEE);
        EXPECT_GE(info.status, 1u);
        EXPECT_LE(info.status, 2u);
    }
}

}  // namespace

// Random mutations of signed files of every form, aimed mostly at the
// headers, the certificate table and the resource tree. Fixed seed; bounded
// by count and time.
TEST(FileSignFuzz, MutatedFilesNeverCrashTheReaderOrTheVerifier) {
    std::vector<Bytes> seeds;
    for (const wchar_t* name :
         {L"file_sign\\trailer-i686.dll", L"file_sign\\exe_cert_extra-x86_64.exe", L"file_sign\\resource-x86_64.dll",
          L"file_sign\\trailer_over_corrupt_cert-x86_64.dll", L"file_sign\\cert_authenticode-i686.dll",
          L"file_sign\\driver_trailer-i686.sys", L"pe\\dll-i686.dll"}) {
        seeds.push_back(ReadAll(Fixture(name)));
        ASSERT_FALSE(seeds.back().empty());
    }

    std::mt19937 random(20240607);
    auto below = [&](size_t n) { return n ? (size_t)(random() % n) : 0; };
    const uint32_t interesting[] = {0, 1, 7, 8, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                                    0x7FFFFFFF, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu};
    testsupport::ScratchDir dir;
    const std::wstring path = dir.File(L"fuzz.bin");
    std::vector<unsigned char> buffer(kFileSignBufferSize);

    const DWORD start = GetTickCount();
    int runs = 0;
    for (; runs < 20000 && GetTickCount() - start < 20000; ++runs) {
        Bytes b = seeds[below(seeds.size())];
        Layout l(b);
        // Where the interesting structure is.
        const size_t table = Get32(b, l.securityEntry);
        const size_t rsrc = l.Find(".rsrc") ? l.Find(".rsrc")->pointerToRawData : 0;
        int mutations = 1 + (int)below(6);
        for (int m = 0; m < mutations && !b.empty(); ++m) {
            size_t at;
            switch (below(4)) {
            case 0: at = below(l.sectionTable + 40 * l.sections.size()); break;
            case 1: at = table && table < b.size() ? table + below(b.size() - table) : below(b.size()); break;
            case 2: at = rsrc && rsrc < b.size() ? rsrc + below(std::min<size_t>(512, b.size() - rsrc)) : below(b.size()); break;
            default: at = below(b.size()); break;
            }
            if (at >= b.size()) at = below(b.size());
            switch (below(5)) {
            case 0: b[at] ^= (unsigned char)(1u << below(8)); break;
            case 1: b[at] = (unsigned char)random(); break;
            case 2:
                if (at + 4 <= b.size()) Put32(b, at & ~(size_t)1, interesting[below(16)]);
                break;
            case 3:
                if (at + 2 <= b.size()) Put16(b, at, (uint16_t)interesting[below(16)]);
                break;
            default:
                if (below(8) == 0) b.resize(below(b.size() + 1));
                break;
            }
        }
        ASSERT_TRUE(WriteAll(path, b));
        Exercise(path, buffer.data());
        if (HasFatalFailure() || testing::Test::HasFailure()) {
            WriteAll(dir.path() + L"\\..\\zeq-fuzz-failure.bin", b);
            FAIL() << "run " << runs << " failed; its input is saved next to the scratch folder";
        }
    }
    EXPECT_GT(runs, 200) << "too few runs to mean anything";
    printf("fuzz runs: %d\n", runs);
}
