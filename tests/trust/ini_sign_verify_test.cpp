// Setup.ini signature blocks made by the signing tool with the build's keys.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ini_sign.h"
#include "support/test_support.h"

namespace {

std::wstring Fixture(const wchar_t* name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\ini\\" + name + L".ini";
}

std::string ReadAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

struct IniCase {
    const wchar_t* fixture;
    DWORD status;
    const char* why;
};

const IniCase kCases[] = {
    {L"selector0", 3, "valid, selector 0"},
    {L"selector1", 3, "valid, selector 1"},
    {L"selector0_upper", 3, "signature digits in upper case verify like lower case"},
    {L"empty_content", 3, "a 286-byte file that is only the block"},
    {L"selector2", 1, "selector 2 names no key"},
    {L"selector_digit_changed", 1, "selector digits are signed content"},
    {L"key1_for_selector0", 1, "selector 0 signed with the selector-1 key"},
    {L"wrong_key", 1, "signed with a key the build does not know"},
    {L"corrupt_signature", 1, "one bit of the signature changed"},
    {L"content_changed", 1, "a byte before the block changed"},
    {L"bad_pair", 1, "a non-hex pair ends the decoding mid-signature"},
    {L"bad_pair_last", 1, "a non-hex last pair"},
    {L"prefix_changed", 0, "the section line no longer matches"},
    {L"newline_appended", 0, "the block is no longer the file's end"},
};

TEST(IniSign, FixtureTable) {
    for (const IniCase& c : kCases) {
        std::wstring path = Fixture(c.fixture);
        ASSERT_TRUE(testsupport::Exists(path)) << testsupport::WideToUtf8(path);
        DWORD status = 0xDEAD;
        BOOL ok = VerifyIniSignData(path.c_str(), &status);
        EXPECT_EQ(c.status, status) << c.why;
        EXPECT_EQ(c.status == 3, ok != FALSE) << c.why;
        EXPECT_EQ(c.status == 3, IsIniSignDataValid(path.c_str()) != FALSE) << c.why;
    }
}

// The same bytes re-cased and cut, so the tool's output is the only input.
TEST(IniSign, DerivedFromValidFile) {
    testsupport::ScratchDir dir;
    std::string valid = ReadAll(Fixture(L"selector1"));
    ASSERT_GT(valid.size(), 286u);
    std::string block_start = valid.substr(valid.size() - 286, 22);
    ASSERT_EQ("\r\n[Zeqsigndata]\r\nsign=", block_start);

    struct Derived {
        const char* why;
        std::string bytes;
        DWORD status;
    };
    std::string upper = valid;
    for (size_t i = valid.size() - 256; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = (char)(upper[i] - 'a' + 'A');
    std::string flipped = valid;
    flipped[10] ^= 0x20;
    std::string last_before_block = valid;
    last_before_block[valid.size() - 287] ^= 0x01;
    std::string empty_block = ReadAll(Fixture(L"empty_content"));
    ASSERT_EQ(286u, empty_block.size());

    const Derived cases[] = {
        {"signature digits upper-cased", upper, 3},
        {"a content byte near the start", flipped, 1},
        {"the last byte before the block", last_before_block, 1},
        {"285 bytes: a valid block without its first byte", empty_block.substr(1), 0},
        {"trailing byte cut off", valid.substr(0, valid.size() - 1), 0},
    };
    int n = 0;
    for (const Derived& c : cases) {
        std::wstring path = dir.File(L"derived" + std::to_wstring(n++) + L".ini");
        ASSERT_TRUE(WriteAll(path, c.bytes));
        DWORD status = 0xDEAD;
        BOOL ok = VerifyIniSignData(path.c_str(), &status);
        EXPECT_EQ(c.status, status) << c.why;
        EXPECT_EQ(c.status == 3, ok != FALSE) << c.why;
    }
}

TEST(IniSign, MissingFileAndNullArguments) {
    testsupport::ScratchDir dir;
    std::wstring missing = dir.File(L"absent.ini");
    DWORD status = 0xDEAD;
    EXPECT_FALSE(VerifyIniSignData(missing.c_str(), &status));
    EXPECT_EQ(0xDEADu, status);
    EXPECT_FALSE(IsIniSignDataValid(missing.c_str()));

    std::wstring valid = Fixture(L"selector0");
    EXPECT_FALSE(VerifyIniSignData(valid.c_str(), nullptr));
    EXPECT_FALSE(VerifyIniSignData(nullptr, &status));
    EXPECT_EQ(0xDEADu, status);
}

TEST(IniSign, SimpleFileMd5AndLimits) {
    testsupport::ScratchDir dir;
    std::wstring path = dir.File(L"abc.bin");
    // 70,000 bytes: more than two 32 KB reads.
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7 + 1);
    ASSERT_TRUE(WriteAll(path, bytes));

    CPxSimpleFile closed;
    unsigned char digest[16];
    char buf[4];
    EXPECT_EQ(-1, closed.GetSize());
    EXPECT_EQ(-1, closed.Read(buf, 4));
    EXPECT_EQ((DWORD)-1, closed.Seek(0, FILE_BEGIN));
    EXPECT_FALSE(closed.GetMd5(-1, digest));
    EXPECT_FALSE(closed.Open(nullptr));

    CPxSimpleFile f;
    ASSERT_TRUE(f.Open(path.c_str()));
    EXPECT_FALSE(f.Open(path.c_str()));  // already open
    EXPECT_EQ(70000, f.GetSize());
    EXPECT_EQ(-1, f.Read(nullptr, 4));
    EXPECT_EQ(-1, f.Read(buf, 0));

    auto md5_of = [](const std::string& s) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, s.data(), s.size());
        std::string d(16, '\0');
        MD5Final(reinterpret_cast<unsigned char*>(&d[0]), &ctx);
        return d;
    };
    auto got = [&](int64_t count) {
        unsigned char d[16];
        EXPECT_TRUE(f.GetMd5(count, d)) << count;
        return std::string(reinterpret_cast<char*>(d), 16);
    };
    EXPECT_EQ(md5_of(bytes), got(-1));
    EXPECT_EQ(md5_of(bytes), got(70001));  // larger than the file: whole file
    EXPECT_EQ(md5_of(bytes.substr(0, 32768)), got(32768));
    EXPECT_EQ(md5_of(bytes.substr(0, 65537)), got(65537));
    EXPECT_EQ(md5_of(std::string()), got(0));
    // The digest seeks to the start whatever the position was.
    f.Seek(100, FILE_BEGIN);
    EXPECT_EQ(md5_of(bytes.substr(0, 5)), got(5));
}

}  // namespace
