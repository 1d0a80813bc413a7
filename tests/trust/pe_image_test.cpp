#include <gtest/gtest.h>

#include <functional>

#include "pe_fixture_util.h"
#include "pe_image.h"

using namespace petest;

namespace {

struct Opened {
    PeImage* image = nullptr;
    uint32_t errorType = 0, errorCode = 0;
};

// Opens a byte image through a scratch file; records the thread's error
// when the open fails.
Opened OpenBytes(const Bytes& bytes) {
    testsupport::ScratchDir dir;
    std::wstring path = dir.File(L"image.bin");
    EXPECT_TRUE(WriteAll(path, bytes));
    File file(path);
    Opened r;
    SetLibraryError(0);
    r.image = OpenPeImage(file.get());
    if (!r.image) {
        const ThreadErrorPart* e = ErrorPart();
        if (e) {
            r.errorType = e->type;
            r.errorCode = e->code;
        }
    } else {
        r.image->file = INVALID_HANDLE_VALUE;  // the file is gone once this returns
    }
    return r;
}

Bytes Load(const std::wstring& name) {
    Bytes b = ReadAll(Fixture(L"pe\\" + name));
    EXPECT_FALSE(b.empty()) << "fixture missing";
    return b;
}

// Appends a certificate table of entries {type, content length} and
// points the security directory at it.
void AppendCertTable(Bytes& b, const std::vector<std::pair<uint16_t, uint32_t>>& entries) {
    while (b.size() % 8) b.push_back(0);
    size_t start = b.size();
    for (auto& e : entries) {
        size_t at = b.size();
        uint32_t length = 8 + e.second;
        b.resize(at + ((length + 7) & ~7u), 0);
        Put32(b, at, length);
        Put16(b, at + 4, 0x0200);
        Put16(b, at + 6, e.first);
        for (uint32_t i = 0; i < e.second; ++i) b[at + 8 + i] = (unsigned char)(i + 1);
    }
    Layout l(b);
    Put32(b, l.securityEntry, (uint32_t)start);
    Put32(b, l.securityEntry + 4, (uint32_t)(b.size() - start));
}

}  // namespace

TEST(PeImage, ReadsTheLayoutOfBothFormats) {
    for (const wchar_t* name : {L"dll-i686.dll", L"dll-x86_64.dll"}) {
        SCOPED_TRACE(testsupport::WideToUtf8(name));
        Bytes b = Load(name);
        Layout l(b);
        Opened o = OpenBytes(b);
        ASSERT_NE(o.image, nullptr) << o.errorType << "/" << o.errorCode;
        PeImage* image = o.image;
        EXPECT_EQ(image->fileSize, b.size());
        EXPECT_EQ(image->isPe32Plus != 0, l.pe32Plus);
        EXPECT_EQ(image->checkSumOffset, l.lfanew + 88);
        EXPECT_EQ(image->securityDirOffset, l.lfanew + (l.pe32Plus ? 168u : 152u));
        EXPECT_EQ(image->securitySizeOffset, image->securityDirOffset + 4);
        EXPECT_EQ(image->storedCheckSum, Get32(b, l.checkSum));
        EXPECT_EQ(image->sectionCount, l.sections.size());
        EXPECT_EQ(image->headersEnd, l.sectionTable + 40 * l.sections.size());
        EXPECT_FALSE(image->isNative);
        EXPECT_FALSE(image->isInit);
        EXPECT_EQ(image->markerOffset, 0u);
        EXPECT_EQ(image->certCount, 0u);
        // The resource directory opens the .rsrc section; the placeholder's
        // 128 bytes are the fixture's.
        const Section* rsrc = l.Find(".rsrc");
        ASSERT_NE(rsrc, nullptr);
        EXPECT_EQ(image->resourceDirOffset, rsrc->pointerToRawData);
        EXPECT_EQ(std::string((const char*)image->resourceSignature, 128), std::string(128, 'P'));
        ClosePeImage(image);
    }

    Opened exe = OpenBytes(Load(L"exe-x86_64.exe"));
    ASSERT_NE(exe.image, nullptr);
    EXPECT_EQ(exe.image->resourceDirOffset, 0u);
    EXPECT_EQ(exe.image->sectionCount, 0u) << "no resource directory: the section table is not read";
    ClosePeImage(exe.image);

    Opened driver = OpenBytes(Load(L"driver-i686.sys"));
    ASSERT_NE(driver.image, nullptr);
    EXPECT_TRUE(driver.image->isNative);
    EXPECT_TRUE(driver.image->isInit);
    EXPECT_EQ(driver.image->markerOffset, 128u);
    ClosePeImage(driver.image);

    ClosePeImage(nullptr);
}

TEST(PeImage, HostileHeadersAndTables) {
    const Bytes dll32 = Load(L"dll-i686.dll");
    const Bytes dll64 = Load(L"dll-x86_64.dll");
    const Bytes exe32 = Load(L"exe-i686.exe");
    const Bytes driver = Load(L"driver-i686.sys");
    ASSERT_FALSE(dll32.empty() || dll64.empty() || exe32.empty() || driver.empty());

    // Moves the section table `by` bytes on by growing SizeOfOptionalHeader.
    auto growOptionalHeader = [](Bytes& b, uint16_t by) {
        Layout l(b);
        size_t tableLength = 40 * l.sections.size();
        memmove(&b[l.sectionTable + by], &b[l.sectionTable], tableLength);
        memset(&b[l.sectionTable], 0, by);
        Put16(b, l.lfanew + 20, (uint16_t)(l.optionalSize + by));
    };

    struct Case {
        const char* what;
        const Bytes* base;
        std::function<void(Bytes&)> patch;
        uint32_t error;                            // 0: opens
        std::function<void(const PeImage*, const Bytes&)> check;  // when it opens
    };
    const std::vector<Case> cases = {
        {"no MZ", &dll32, [](Bytes& b) { b[0] = 'Z'; }, 1, nullptr},
        {"e_lfanew 0", &dll32, [](Bytes& b) { Put32(b, 60, 0); }, 1, nullptr},
        {"e_lfanew negative", &dll32, [](Bytes& b) { Put32(b, 60, 0x80000000u); }, 1, nullptr},
        {"e_lfanew past the end", &dll32, [](Bytes& b) { Put32(b, 60, (uint32_t)b.size() - 2); }, 1, nullptr},
        {"no PE signature", &dll32, [](Bytes& b) { b[Layout(b).lfanew + 2] = 'X'; }, 1, nullptr},
        {"magic 0x107", &dll32, [](Bytes& b) { Put16(b, Layout(b).optional, 0x107); }, 1, nullptr},
        {"PE32 optional header of 119", &dll32, [](Bytes& b) { Put16(b, Layout(b).lfanew + 20, 119); }, 1,
         nullptr},
        {"PE32+ optional header of 135", &dll64, [](Bytes& b) { Put16(b, Layout(b).lfanew + 20, 135); }, 1,
         nullptr},
        {"truncated inside the DOS header", &dll32, [](Bytes& b) { b.resize(50); }, 1, nullptr},
        {"truncated inside the optional header", &dll32, [](Bytes& b) { b.resize(Layout(b).optional + 60); }, 1,
         nullptr},
        {"256 certificate entries", &exe32,
         [](Bytes& b) { AppendCertTable(b, std::vector<std::pair<uint16_t, uint32_t>>(256, {2, 4})); }, 0,
         [](const PeImage* image, const Bytes&) {
             EXPECT_EQ(image->certCount, 256u);
             EXPECT_EQ(image->certs[255].index, 255);
             EXPECT_EQ(image->certs[255].offset, 255u * 16);
         }},
        {"257 certificate entries", &exe32,
         [](Bytes& b) { AppendCertTable(b, std::vector<std::pair<uint16_t, uint32_t>>(257, {2, 4})); }, 16,
         nullptr},
        {"entries run past the table", &exe32,
         [](Bytes& b) {
             AppendCertTable(b, {{2, 8}, {2, 20}});
             Put32(b, Layout(b).securityEntry + 4, 16 + 24);  // the second entry's 32 bytes end at 48
         },
         1, nullptr},
        {"dwLength 0", &exe32,
         [](Bytes& b) {
             AppendCertTable(b, {{2, 8}, {2, 8}});
             Put32(b, Get32(b, Layout(b).securityEntry) + 16, 0);
         },
         1, nullptr},
        {"dwLength 7", &exe32,
         [](Bytes& b) {
             AppendCertTable(b, {{2, 8}});
             Put32(b, Get32(b, Layout(b).securityEntry), 7);
         },
         1, nullptr},
        {"table beyond the end of the file", &exe32,
         [](Bytes& b) {
             AppendCertTable(b, {{2, 8}});
             Put32(b, Layout(b).securityEntry, (uint32_t)b.size());
         },
         1, nullptr},
        {"table offset plus size past 4 GB", &exe32,
         [](Bytes& b) {
             AppendCertTable(b, {{2, 8}});
             Put32(b, Layout(b).securityEntry, 0xFFFFFFF0u);
         },
         1, nullptr},
        {"1000 sections, room for 819", &exe32,
         [](Bytes& b) {
             Layout l(b);
             Put16(b, l.lfanew + 6, 1000);
             Put32(b, l.resourceEntry, 0x10);  // below every section: the table is read, no resource
             Put32(b, l.resourceEntry + 4, 0x10);
             b.resize(l.sectionTable + 819 * 40 + 8, 0);
         },
         0,
         [](const PeImage* image, const Bytes& b) {
             Layout l(b);
             EXPECT_EQ(image->sectionCount, 819u);
             EXPECT_EQ(image->headersEnd, l.sectionTable + 819 * 40);
             EXPECT_EQ(image->resourceDirOffset, 0u);
         }},
        {"1000 sections, room for fewer than 819", &exe32,
         [](Bytes& b) {
             Layout l(b);
             Put16(b, l.lfanew + 6, 1000);
             Put32(b, l.resourceEntry, 0x10);
             Put32(b, l.resourceEntry + 4, 0x10);
             b.resize(l.sectionTable + 818 * 40, 0);
         },
         1, nullptr},
        {"PE32 optional header of 256", &dll32, [&](Bytes& b) { growOptionalHeader(b, 32); }, 0,
         [](const PeImage* image, const Bytes& b) {
             Layout l(b);
             EXPECT_EQ(image->sectionTableOffset, l.optional + 256);
             EXPECT_EQ(image->headersEnd, l.optional + 256 + 40 * l.sections.size());
             EXPECT_NE(image->resourceDirOffset, 0u) << "sections read at the right place";
         }},
        {"PE32+ optional header of 272", &dll64, [&](Bytes& b) { growOptionalHeader(b, 32); }, 0,
         [](const PeImage* image, const Bytes& b) {
             EXPECT_EQ(image->sectionTableOffset, Layout(b).optional + 272);
             EXPECT_NE(image->resourceDirOffset, 0u);
         }},
        {"resource RVA below the first section", &dll32,
         [](Bytes& b) { Put32(b, Layout(b).resourceEntry, 0x200); }, 0,
         [](const PeImage* image, const Bytes&) { EXPECT_EQ(image->resourceDirOffset, 0u); }},
        {"resource directory larger than its section", &dll32,
         [](Bytes& b) { Put32(b, Layout(b).resourceEntry + 4, 0x100000); }, 0,
         [](const PeImage* image, const Bytes&) { EXPECT_EQ(image->resourceDirOffset, 0u); }},
        {"signature resource of 127 bytes", &dll32,
         [](Bytes& b) { Put32(b, FindSignatureDataEntry(b) + 4, 127); }, 0,
         [](const PeImage* image, const Bytes&) { EXPECT_EQ(image->resourceDirOffset, 0u); }},
        {"signature resource of 129 bytes", &dll64,
         [](Bytes& b) { Put32(b, FindSignatureDataEntry(b) + 4, 129); }, 0,
         [](const PeImage* image, const Bytes&) { EXPECT_EQ(image->resourceDirOffset, 0u); }},
        {"signature data outside its section", &dll32,
         [](Bytes& b) { Put32(b, FindSignatureDataEntry(b), 0x7FFF0000); }, 0,
         [](const PeImage* image, const Bytes&) { EXPECT_EQ(image->resourceDirOffset, 0u); }},
        {"resource directory entries past the end of the file", &dll32,
         [](Bytes& b) {
             Layout l(b);
             Put16(b, l.Find(".rsrc")->pointerToRawData + 14, 0xFFFF);  // id entries
             Put16(b, l.Find(".rsrc")->pointerToRawData + 12, 0);
             // id 10 is the first entry; name it away so the walk goes on
             Put32(b, l.Find(".rsrc")->pointerToRawData + 16, 11);
         },
         1, nullptr},
        {"marker on a native PE32 without INIT", &driver,
         [](Bytes& b) {
             Layout l(b);
             for (size_t i = 0; i < l.sections.size(); ++i)
                 if (l.sections[i].name == "INIT") b[l.sectionTable + 40 * i] = 'X';
         },
         0,
         [](const PeImage* image, const Bytes&) {
             EXPECT_EQ(image->markerOffset, 128u);
             EXPECT_FALSE(image->isInit);
         }},
        {"INIT on a non-native image", &driver, [](Bytes& b) { Put16(b, Layout(b).optional + 68, 3); }, 0,
         [](const PeImage* image, const Bytes&) { EXPECT_FALSE(image->isInit); }},
        {"marker with e_lfanew below 272", &driver,
         [](Bytes& b) {
             // The headers move back to 0x100: the marker block no longer fits in front of them.
             Layout l(b);
             size_t length = l.sectionTable + 40 * l.sections.size() - l.lfanew;
             memmove(&b[0x100], &b[l.lfanew], length);
             Put32(b, 60, 0x100);
         },
         0,
         [](const PeImage* image, const Bytes&) {
             EXPECT_EQ(image->markerOffset, 0u);
             EXPECT_FALSE(image->isInit);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = *c.base;
        c.patch(b);
        Opened o = OpenBytes(b);
        if (c.error == 0) {
            ASSERT_NE(o.image, nullptr) << "error " << o.errorType << "/" << o.errorCode;
            if (c.check) c.check(o.image, b);
            ClosePeImage(o.image);
        } else {
            EXPECT_EQ(o.image, nullptr);
            ClosePeImage(o.image);
            EXPECT_EQ(o.errorType, (uint32_t)THREADERROR_LIBRARY);
            EXPECT_EQ(o.errorCode, c.error);
        }
    }
}

TEST(PeImage, CertificateEntriesAndTheirPadding) {
    Bytes b = Load(L"exe-i686.exe");
    AppendCertTable(b, {{2, 9}, {0xF000, 12}, {0x0001, 30}, {0xF000, 3}});
    Layout l(b);
    const size_t table = Get32(b, l.securityEntry);
    b[table + 48 + 38] = 0xAB;  // a non-zero padding byte of the third entry (38 bytes at 48, two of padding)
    testsupport::ScratchDir dir;
    ASSERT_TRUE(WriteAll(dir.File(L"certs.exe"), b));
    File file(dir.File(L"certs.exe"));
    PeImage* image = OpenPeImage(file.get());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->certCount, 4u);

    uint32_t indices[8] = {}, count = 0;
    ASSERT_TRUE(EnumCertificates(image, kPeAnyCertificate, &count, indices, 8));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(indices[3], 3u);
    ASSERT_TRUE(EnumCertificates(image, 0xF000, &count, indices, 8));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(indices[0], 1u);
    EXPECT_EQ(indices[1], 3u);
    EXPECT_FALSE(EnumCertificates(image, kPeAnyCertificate, &count, indices, 3));
    EXPECT_EQ(ErrorPart()->code, (uint32_t)PE_ERROR_INDEX_LIST_FULL);

    unsigned char buffer[64];
    uint32_t size = sizeof buffer;
    ASSERT_TRUE(GetCertificateData(image, 2, buffer, &size));
    EXPECT_EQ(size, 38u);
    EXPECT_EQ(memcmp(buffer, &b[table + 48], 38), 0);
    ASSERT_EQ(image->certPaddingCount, 2u);
    EXPECT_EQ(image->certPadding[0], 0xAB);
    EXPECT_EQ(image->certPadding[1], 0);

    size = sizeof buffer;
    ASSERT_TRUE(GetCertificateData(image, 1, buffer, &size));
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(image->certPaddingCount, 4u);
    EXPECT_EQ(Get16(Bytes(buffer, buffer + 8), 6), 0xF000);

    size = 8;  // the header alone
    ASSERT_TRUE(GetCertificateData(image, 2, buffer, &size));
    EXPECT_EQ(Get32(Bytes(buffer, buffer + 8), 0), 38u);

    size = 37;
    EXPECT_FALSE(GetCertificateData(image, 2, buffer, &size));
    EXPECT_EQ(ErrorPart()->type, (uint32_t)THREADERROR_LIBRARY);
    EXPECT_EQ(ErrorPart()->code, (uint32_t)PE_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 38u);

    size = sizeof buffer;
    EXPECT_FALSE(GetCertificateData(image, 4, buffer, &size));
    EXPECT_EQ(ErrorPart()->code, (uint32_t)PE_ERROR_CERT_NOT_FOUND);
    ClosePeImage(image);
}
