#include <gtest/gtest.h>

#include <windows.h>

#include <imagehlp.h>

#include <memory>
#include <random>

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

// The sum must not depend on how the bytes are cut into calls: pieces of
// every small length, odd ones included, so that a word is split across
// calls again and again, against the plain word sum of the whole.
TEST(PeChecksum, ConsumerSumsTheSameWhateverThePieces) {
    std::mt19937 random(4099);
    for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(100000), size_t(100003)}) {
        SCOPED_TRACE(length);
        Bytes data(length);
        for (unsigned char& b : data) b = (unsigned char)random();
        uint64_t plain = 0;
        for (size_t i = 0; i < length; i += 2) plain += data[i] | (i + 1 < length ? data[i + 1] << 8 : 0);
        while (plain >> 16) plain = (plain & 0xFFFF) + (plain >> 16);

        std::unique_ptr<PeImage> image(new PeImage());
        for (size_t at = 0; at < length;) {
            size_t piece = std::min<size_t>(length - at, random() % 4 == 0 ? 5000 : random() % 12);
            ASSERT_TRUE(PeChecksumConsumer(image.get(), data.data() + at, (uint32_t)piece));
            at += piece;
        }
        EXPECT_EQ(FinishPeChecksum(image.get(), length), (uint32_t)(plain + length));
    }
}
