#include <gtest/gtest.h>

#include <windows.h>

#include "md5_check.h"
#include "support/test_support.h"

namespace {

using testsupport::ScratchDir;

TEST(FileMatchesMd5, ComparesHexDigitsIgnoringCase) {
    ScratchDir dir;
    const std::wstring file = dir.File(L"setup.exe");
    ASSERT_TRUE(testsupport::WriteTextFile(file, "abc"));
    const struct {
        const wchar_t* expected;
        bool matches;
    } cases[] = {
        {L"900150983cd24fb0d6963f7d28e17f72", true},
        {L"900150983CD24FB0D6963F7D28E17F72", true},
        {L"900150983Cd24fB0D6963F7D28E17F72", true},
        {L"900150983cd24fb0d6963f7d28e17f73", false},  // last digit
        {L"900150983cd24fb0d6963f7d28e17f7", false},   // one digit short
        {L"900150983cd24fb0d6963f7d28e17f720", false},  // one digit over
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileMatchesMd5(c.expected, file.c_str()), c.matches) << c.expected;

    // The empty file's digest, so an unreadable file cannot pass as empty.
    const std::wstring empty = dir.File(L"empty.bin");
    ASSERT_TRUE(testsupport::WriteTextFile(empty, ""));
    EXPECT_TRUE(FileMatchesMd5(L"d41d8cd98f00b204e9800998ecf8427e", empty.c_str()));
    EXPECT_FALSE(FileMatchesMd5(L"d41d8cd98f00b204e9800998ecf8427e", dir.File(L"missing.exe").c_str()));
    EXPECT_FALSE(FileMatchesMd5(L"d41d8cd98f00b204e9800998ecf8427e", dir.path().c_str())) << "a folder";
}

TEST(Md5HexOfText, UpperCaseDigestOfTheThreadCodePageBytes) {
    EXPECT_EQ(Md5HexOfText(L"abc"), L"900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Md5HexOfText(L""), L"D41D8CD98F00B204E9800998ECF8427E");

    // Under a Chinese thread locale the text goes through code page 936:
    // "\u4e2d\u6587" is D6 D0 CE C4 there (UTF-8 would give another digest).
    LCID saved = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT)));
    std::wstring digest = Md5HexOfText(L"\u4e2d\u6587");
    SetThreadLocale(saved);
    EXPECT_EQ(digest, L"BCCE109775E8E1972E9F5FCDA3E12895");
}

}  // namespace
