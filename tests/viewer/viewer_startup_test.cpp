// The viewer's switches, its document reading, its folder helpers and the
// checks its engine bootstrap makes, in-process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "engine_loader.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "viewer_startup.h"

namespace {

using testsupport::ScratchDir;

struct SwitchCase {
    const char* name;
    const wchar_t* line;
    const wchar_t* title;
    const wchar_t* content;
};

// What the command line that wWinMain receives (no program path) gives.
const SwitchCase kSwitches[] = {
    {"installer_line_path_with_blank", L"/Content=\"C:\\Users\\Li Ming\\AppData\\licence.rtf\" /Title=\"软件许可协议\"",
     L"软件许可协议", L"C:\\Users\\Li Ming\\AppData\\licence.rtf"},
    {"privacy_policy", L"/Content=\"C:\\Temp\\a b\\privacy.rtf\" /Title=\"隐私政策\"", L"隐私政策",
     L"C:\\Temp\\a b\\privacy.rtf"},
    {"title_first", L"/Title=\"隐私 政策\" /Content=\"D:\\x y\\p.rtf\"", L"隐私 政策", L"D:\\x y\\p.rtf"},
    {"lower_case", L"/content=C:\\a.rtf /title=x", L"x", L"C:\\a.rtf"},
    {"mixed_case", L"/CONTENT=C:\\a.rtf /tItLe=y", L"y", L"C:\\a.rtf"},
    {"last_title_wins", L"/Title=first /Content=C:\\a.rtf /Title=second", L"second", L"C:\\a.rtf"},
    {"last_content_wins", L"/Content=C:\\a.rtf /Content=\"C:\\b c.rtf\"", L"", L"C:\\b c.rtf"},
    {"blanks_inside_quotes_trimmed", L"\"/Title=   padded   \"", L"padded", L""},
    {"quotes_kept_by_split_removed", L"/Title=\\\"quoted\\\"", L"quoted", L""},
    {"two_pairs_of_quotes_removed", L"/Title=\\\"\\\"twice\\\"\\\"", L"twice", L""},
    {"blanks_then_quotes", L"\"/Title= \\\"x y\\\" \"", L"x y", L""},
    {"inner_quote_kept", L"/Title=\\\"a\\\"b\\\"", L"a\"b", L""},
    {"leading_blanks_of_line", L"    /Title=t", L"t", L""},
    {"unknown_and_near_switches_ignored", L"/Titl=a /Titlex=b /Title /Contents=c.rtf -Title=d Title=e", L"", L""},
    {"empty_value", L"/Title= /Content=", L"", L""},
    {"empty_line", L"", L"", L""},
    {"prefix_inside_element_ignored", L"x/Title=a", L"", L""},
};

TEST(ViewerSwitches, Table) {
    for (const SwitchCase& c : kSwitches) {
        SCOPED_TRACE(c.name);
        // Empty before the parse, as at the program's start.
        g_strTitle.clear();
        g_strContentPath.clear();
        ParseCommandLine(c.line);
        EXPECT_EQ(std::wstring(c.title), g_strTitle);
        EXPECT_EQ(std::wstring(c.content), g_strContentPath);
        EXPECT_EQ(std::wstring(c.title), GetTitle());
    }
    g_strTitle.clear();
    g_strContentPath.clear();
    ParseCommandLine(nullptr);
    EXPECT_TRUE(g_strTitle.empty());
}

TEST(ViewerSwitches, TrimOrder) {
    // Blanks first, then quotes: blanks inside the quotes stay.
    EXPECT_EQ(L" a ", TrimSwitchValue(L"  \" a \"  "));
    EXPECT_EQ(L"a", TrimSwitchValue(L"\"\"\"a\"\""));
    EXPECT_EQ(L"", TrimSwitchValue(L"\"\"\""));
}

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

struct ContentCase {
    const char* name;
    std::string bytes;
    bool write;
    const wchar_t* expected;
};

TEST(ViewerContent, Table) {
    ScratchDir dir;
    const ContentCase cases[] = {
        {"utf8_crlf", "软件许可协议\r\n第一条 协议。\r\nEnd\r\n", true, L"软件许可协议\r\n第一条 协议。\r\nEnd\r\n"},
        {"nul_in_the_middle", Bytes("前半部分\r\nvisible\0hidden 后"), true,
         L"前半部分\r\nvisible"},
        {"nul_first", Bytes("\0abc"), true, L""},
        {"empty_file", "", true, L""},
        {"missing_file", "", false, L""},
        {"one_byte", "x", true, L"x"},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = dir.File(std::wstring(L"doc ") + testsupport::Utf8ToWide(c.name) + L".rtf");
        if (c.write) {
            ASSERT_TRUE(testsupport::WriteTextFile(path, c.bytes));
        }
        g_strContentPath = path;
        EXPECT_EQ(std::wstring(c.expected), LoadContentText());
    }
    g_strContentPath.clear();
    EXPECT_EQ(L"", LoadContentText());
    g_strContentPath = dir.path();  // a folder is no document
    EXPECT_EQ(L"", LoadContentText());
    g_strContentPath.clear();
}

TEST(ViewerContent, LargeDocumentWhole) {
    ScratchDir dir;
    std::string big;
    std::wstring expected;
    for (int i = 0; i < 5000; ++i) {
        big += "第" + std::to_string(i) + "条\r\n";
        expected += L"第" + std::to_wstring(i) + L"条\r\n";
    }
    std::wstring path = dir.File(L"big.rtf");
    ASSERT_TRUE(testsupport::WriteTextFile(path, big));
    g_strContentPath = path;
    EXPECT_EQ(expected, LoadContentText());
    g_strContentPath.clear();
}

// The document grows between its measuring and its reading: the viewer
// shows what the measured size held, and never runs past what it read.
TEST(ViewerContent, AFileThatGrowsWhileReadIsCutAtItsMeasuredSize) {
    ScratchDir dir;
    std::wstring path = dir.File(L"growing.rtf");
    ASSERT_TRUE(testsupport::WriteTextFile(path, "measured"));
    seam::Get().contentMeasured = [](const std::wstring& document) {
        HANDLE file = CreateFileW(document.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const char more[] = "grown afterwards";
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, more, sizeof more - 1, &written, nullptr));
        CloseHandle(file);
    };
    g_strContentPath = path;
    EXPECT_EQ(LoadContentText(), L"measured");
    seam::Get().contentMeasured = nullptr;
    // Read again, the whole grown file.
    EXPECT_EQ(LoadContentText(), L"measuredgrown afterwards");
    g_strContentPath.clear();
}

TEST(ViewerFolders, CreateDirectoryRecursive) {
    ScratchDir dir;
    std::wstring deep = dir.File(L"a\\b c\\d");
    EXPECT_TRUE(CreateDirectoryRecursive(deep.c_str()));
    EXPECT_TRUE(testsupport::Exists(deep));
    EXPECT_TRUE(CreateDirectoryRecursive(deep.c_str()));  // exists already
    std::wstring trailing = dir.File(L"x\\y\\");
    EXPECT_TRUE(CreateDirectoryRecursive(trailing.c_str()));
    EXPECT_TRUE(testsupport::Exists(dir.File(L"x\\y")));
    EXPECT_TRUE(CreateDirectoryRecursive(L"C:\\"));
    EXPECT_FALSE(CreateDirectoryRecursive(L""));
    EXPECT_FALSE(CreateDirectoryRecursive(nullptr));
    // A file in the way cannot become a folder.
    ASSERT_TRUE(testsupport::WriteTextFile(dir.File(L"file"), "x"));
    EXPECT_FALSE(CreateDirectoryRecursive(dir.File(L"file\\sub").c_str()));
}

TEST(ViewerEngineChecks, UsableThemePath) {
    ScratchDir dir;
    ASSERT_TRUE(testsupport::WriteTextFile(dir.File(L"present.xml"), "<themes/>"));
    EXPECT_FALSE(IsUsableThemePath(nullptr));
    // Under a themes folder nothing is asked of the file system.
    EXPECT_TRUE(IsUsableThemePath(L"Q:\\nowhere\\themes\\Covenview\\MainWnd.xml"));
    EXPECT_TRUE(IsUsableThemePath(L"Q:\\nowhere\\Themes\\x"));
    EXPECT_FALSE(IsUsableThemePath(L"Q:\\nowhere\\mythemes\\x.xml"));
    EXPECT_FALSE(IsUsableThemePath(L"Q:\\nowhere\\themesx\\x.xml"));
    EXPECT_TRUE(IsUsableThemePath(dir.File(L"present.xml").c_str()));
    EXPECT_TRUE(IsUsableThemePath(dir.path().c_str()));  // folders open too
    EXPECT_FALSE(IsUsableThemePath(dir.File(L"absent.xml").c_str()));
}

// The engine check against the signing forms the trust library's fixtures
// carry; the resource form is not enough for a library to be loaded.
TEST(ViewerEngineChecks, TrustedModule) {
    std::wstring fixtures = testsupport::ModuleFolder() + L"\\..\\fixtures\\trusted_load\\";
    struct {
        const wchar_t* file;
        BOOL trusted;
    } cases[] = {
        {L"marker_trailer.dll", TRUE}, {L"marker_cert.dll", TRUE},      {L"marker_expired.dll", TRUE},
        {L"marker_kind0.dll", FALSE},  // a first record of type 1 is no signature
        {L"marker_resource.dll", FALSE}, {L"marker_damaged.dll", FALSE},
        {L"marker_unsigned.dll", FALSE}, {L"no_such_file.dll", FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.file));
        std::wstring path = fixtures + c.file;
        if (wcscmp(c.file, L"no_such_file.dll") != 0) {
            ASSERT_TRUE(testsupport::Exists(path));
        }
        EXPECT_EQ(c.trusted, IsTrustedModule(path.c_str()));
    }
    // A process the self-protection driver guards trusts what it runs.
    seam::Get().selfProtected = 1;
    EXPECT_TRUE(IsTrustedModule((fixtures + L"marker_unsigned.dll").c_str()));
    seam::Get().selfProtected = 0;
    EXPECT_FALSE(IsTrustedModule((fixtures + L"marker_unsigned.dll").c_str()));
}

TEST(ViewerEngineChecks, WriteResourceToFile) {
    ScratchDir dir;
    std::wstring out = dir.File(L"written.bin");
    ASSERT_TRUE(WriteResourceToFile(out.c_str(), L"BASE", 101));
    FILE* f = _wfopen(out.c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    char buffer[64] = {};
    size_t n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    ASSERT_EQ(21u, n);
    EXPECT_STREQ("Covenview resource", buffer);
    EXPECT_EQ(0x34, (unsigned char)buffer[19]);
    EXPECT_EQ(0x12, (unsigned char)buffer[20]);

    EXPECT_FALSE(WriteResourceToFile(dir.File(L"none.bin").c_str(), L"BASE", 999));
    EXPECT_FALSE(testsupport::Exists(dir.File(L"none.bin")));

    // A file someone holds stays as it is.
    ASSERT_TRUE(testsupport::WriteTextFile(out, "held"));
    HANDLE held = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(WriteResourceToFile(out.c_str(), L"BASE", 101));
    CloseHandle(held);
    EXPECT_EQ(std::vector<std::wstring>{L"held"}, testsupport::ReadLines(out));
}

}  // namespace
