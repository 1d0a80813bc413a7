#include <gtest/gtest.h>

#include <windows.h>

#include <imagehlp.h>

#include "pe_fixture_util.h"
#include "pe_image.h"

using namespace petest;

// The system's MapFileAndCheckSumW is the reference, on the fixtures, on
// this large program and on copies of odd length.
TEST(PeChecksum, EqualsTheSystemChecksum) {
    testsupport::ScratchDir dir;
    std::vector<std::wstring> files;
    for (const wchar_t* name : {L"dll-i686.dll", L"dll-x86_64.dll", L"exe-i686.exe", L"exe-x86_64.exe",
                                L"driver-i686.sys"})
        files.push_back(Fixture(std::wstring(L"pe\\") + name));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    files.push_back(self);
    const struct {
        const wchar_t* from;
        size_t extra;
        const wchar_t* name;
    } grown[] = {{L"dll-i686.dll", 1, L"odd1.dll"}, {L"exe-x86_64.exe", 3, L"odd3.exe"},
                 {L"dll-x86_64.dll", 2, L"even2.dll"}};
    for (const auto& g : grown) {
        Bytes b = ReadAll(Fixture(std::wstring(L"pe\\") + g.from));
        ASSERT_FALSE(b.empty());
        for (size_t i = 0; i < g.extra; ++i) b.push_back((unsigned char)(0xF1 + i));
        ASSERT_TRUE(WriteAll(dir.File(g.name), b));
        files.push_back(dir.File(g.name));
    }

    for (const std::wstring& path : files) {
        SCOPED_TRACE(testsupport::WideToUtf8(path));
        DWORD stored = 0, expected = 0;
        ASSERT_EQ(MapFileAndCheckSumW(path.c_str(), &stored, &expected), (DWORD)CHECKSUM_SUCCESS);
        File handle(path);
        PeImage* image = OpenPeImage(handle.get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->storedCheckSum, stored);
        HashRange checkSum = {image->checkSumOffset, 4, 0, 1};
        ASSERT_TRUE(HashFileRanges(image, &checkSum, 1, nullptr, nullptr, PeChecksumConsumer, image));
        EXPECT_EQ(FinishPeChecksum(image, image->fileSize), expected);
        ClosePeImage(image);
    }
}
