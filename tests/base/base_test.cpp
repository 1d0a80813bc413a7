// The base layer's helpers: text conversion, paths and folders, the scoped
// handle and the stop-aware pause.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "paths.h"
#include "scoped_handle.h"
#include "stop_wait.h"
#include "support/test_support.h"
#include "test_seams.h"
#include "text_convert.h"

namespace {

TEST(TextConvert, RoundTripsWholeStrings) {
    struct Case {
        const char* name;
        std::wstring wide;
        UINT codePage;
    };
    const Case cases[] = {
        {"empty", L"", CP_UTF8},
        {"ascii", L"setup.exe", CP_UTF8},
        {"chinese", L"下载地址已被修改", CP_UTF8},
        {"outside the basic plane", L"a\U0001F600b", CP_UTF8},
        {"embedded nul", std::wstring(L"a\0b", 3), CP_UTF8},
        {"ansi", L"plain text", CP_ACP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string narrow = WideToCodePage(c.wide, c.codePage);
        EXPECT_EQ(c.wide, CodePageToWide(narrow, c.codePage));
        if (c.codePage == CP_UTF8) {
            EXPECT_EQ(narrow, WideToUtf8(c.wide));
        }
    }
    EXPECT_EQ("\xE4\xB8\x8B", WideToUtf8(L"下"));
    EXPECT_EQ(std::wstring(L"下"), Utf8ToWide("\xE4\xB8\x8B"));
    EXPECT_EQ(3u, Utf8ToWide(std::string("a\0b", 3)).size());
    EXPECT_EQ(L"abc", AnsiToWide("abc"));
}

TEST(TextConvert, UpperCaseFoldsAsWindowsDoes) {
    EXPECT_EQ(L"C:\\PROGRAM FILES\\ZEQ", UpperCase(L"c:\\Program Files\\zeq"));
    EXPECT_EQ(L"ÄÉ中", UpperCase(L"äé中"));
    EXPECT_EQ(L"", UpperCase(L""));
}

TEST(Paths, JoinPutsOneSeparatorBetween) {
    EXPECT_EQ(L"C:\\a\\b.txt", JoinPath(L"C:\\a", L"b.txt"));
    EXPECT_EQ(L"C:\\a\\b.txt", JoinPath(L"C:\\a\\", L"b.txt"));
    EXPECT_EQ(L"C:/a/b.txt", JoinPath(L"C:/a/", L"b.txt"));
    EXPECT_EQ(L"b.txt", JoinPath(L"", L"b.txt"));
}

// "Inside Program Files" and "the product's own folder" are decided on path
// text: equal only code unit for code unit, case aside, on the road of a
// system with CompareStringOrdinal and on XP's (both sides upper-cased).
// Each pair of different names here is one a linguistic comparison takes
// as equal: an ignorable soft hyphen, the Kelvin and Angstrom signs, ß.
TEST(Paths, PathTextIsEqualOnlyCodeUnitByCodeUnitCaseAside) {
    const struct {
        const wchar_t *a, *b;
        bool same;
    } rows[] = {
        {L"C:\\Program Files\\Zeq", L"c:\\PROGRAM FILES\\zeq", true},
        {L"C:\\Daten\\\u00C4rger", L"c:\\daten\\\u00E4rger", true},
        {L"", L"", true},
        {L"C:\\Program Files\\Zeq", L"C:\\Program Files\\Ze\u00ADq", false},
        {L"C:\\Zeq\\K", L"C:\\Zeq\\\u212A", false},
        {L"C:\\Zeq\\\u00C5", L"C:\\Zeq\\\u212B", false},
        {L"C:\\Stra\u00DFe", L"C:\\Strasse", false},
    };
    for (const auto& row : rows) {
        if (!row.same)
            ASSERT_EQ(CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, row.a, -1, row.b, -1), CSTR_EQUAL)
                << "a pair that a linguistic comparison tells apart shows nothing";
    }
    for (bool asXp : {false, true}) {
        SCOPED_TRACE(asXp ? "without CompareStringOrdinal" : "CompareStringOrdinal");
        seam::Get().pathCompareAsXp = asXp;
        seam::Get().pathComparesAsXp = 0;
        for (const auto& row : rows) {
            EXPECT_EQ(SamePathText(row.a, row.b), row.same) << testsupport::WideToUtf8(row.b);
            EXPECT_EQ(SamePathText(row.b, row.a), row.same) << testsupport::WideToUtf8(row.b);
        }
        EXPECT_EQ(seam::Get().pathComparesAsXp, asXp ? int(2 * (sizeof rows / sizeof rows[0])) : 0);
    }
    seam::Get().pathCompareAsXp = false;

    // A folder's own path and what lies under it, on the same comparison.
    const struct {
        const wchar_t *path, *folder;
        bool under;
    } levels[] = {
        {L"C:\\Program Files\\Zeq\\bin", L"c:\\program files\\ZEQ", true},
        {L"C:\\Program Files\\Zeq", L"C:\\Program Files\\Zeq", true},
        {L"C:\\Zeq", L"C:\\", true},
        {L"C:\\Program Files\\Zeqx", L"C:\\Program Files\\Zeq", false},
        {L"C:\\Program Files\\Ze\u00ADq\\bin", L"C:\\Program Files\\Zeq", false},
        {L"C:\\Zeq\\\u212A\\bin", L"C:\\Zeq\\K", false},
        {L"C:\\Program Files", L"C:\\Program Files\\Zeq", false},
        {L"C:\\Zeq", L"", false},
    };
    for (const auto& row : levels)
        EXPECT_EQ(IsPathAtOrUnder(row.path, row.folder), row.under)
            << testsupport::WideToUtf8(row.path) << " in " << testsupport::WideToUtf8(row.folder);
}

TEST(Paths, CreateFolderTreeMakesEveryMissingParent) {
    testsupport::ScratchDir dir;
    std::wstring deep = dir.File(L"one\\two\\three");
    EXPECT_EQ(0u, CreateFolderTree(deep.c_str()));
    EXPECT_TRUE(PathExists(deep));
    // Existing, and with a trailing separator.
    EXPECT_EQ(0u, CreateFolderTree((deep + L"\\").c_str()));

    // A file where a parent folder should be stops the chain with its error.
    std::wstring file = dir.File(L"plain");
    ASSERT_TRUE(testsupport::WriteTextFile(file, "x"));
    EXPECT_NE(0u, CreateFolderTree((file + L"\\below").c_str()));
    EXPECT_FALSE(PathExists(file + L"\\below"));

    EXPECT_EQ((DWORD)ERROR_INVALID_DRIVE, CreateFolderTree(L"no-separator-here"));
}

TEST(Paths, SystemFolderPathIsInTheSystemFolder) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(system) + L"\\ntdll.dll", SystemFolderPath(L"ntdll.dll"));
    EXPECT_TRUE(PathExists(SystemFolderPath(L"ntdll.dll")));
}

TEST(ScopedHandle, ClosesWhatItHoldsUnlessReleased) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    {
        CScopedHandle held(copy);
        EXPECT_TRUE(held.Valid());
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(copy, &flags));

    {
        CScopedHandle held(event);
        EXPECT_EQ(event, held.Release());
        EXPECT_FALSE(held.Valid());
    }
    EXPECT_TRUE(GetHandleInformation(event, &flags));
    CloseHandle(event);

    EXPECT_FALSE(CScopedHandle(INVALID_HANDLE_VALUE).Valid());
    EXPECT_FALSE(CScopedHandle().Valid());
}

TEST(StopWait, EndsOnTheEventAndOnlyThen) {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, stop);
    EXPECT_FALSE(WaitForStop(stop, 10));
    EXPECT_FALSE(StopRequested(stop));
    SetEvent(stop);
    // Set: the wait ends at once, well before its time-out, which lies
    // beyond the hang guard.
    DWORD t0 = GetTickCount();
    EXPECT_TRUE(WaitForStop(stop, 2 * testsupport::kHangGuardMs));
    EXPECT_LT(GetTickCount() - t0, testsupport::kHangGuardMs);
    EXPECT_TRUE(StopRequested(stop));
    CloseHandle(stop);

    // No event: a plain pause that never stops.
    EXPECT_FALSE(WaitForStop(nullptr, 1));
    EXPECT_FALSE(StopRequested(nullptr));
    // A handle that cannot be waited on counts as a stop.
    EXPECT_TRUE(WaitForStop(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ffffff0)), 60000));
}

}  // namespace
