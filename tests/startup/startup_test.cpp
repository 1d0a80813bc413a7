#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "command_parser.h"
#include "locks.h"
#include "startup.h"
#include "support/test_support.h"
#include "test_seams.h"

namespace {

using testsupport::ScratchDir;

TEST(DownloadUrlHosts, OnlyHttpAddressesAreHostChecked) {
    // test settings allow localhost on the hosts' http and https ports, and localhost
    struct {
        const wchar_t* url;
        bool trusted;
    } cases[] = {
        {L"https://evil.example/safe_online/setup.exe", true},  // https passes whatever its host
        {L"HTTPS://evil.example/x", true},
        {L"http://evil.example", true},  // no path after the host
        {L"http://evil.example/x", false},
        {L"http://localhost:9999/x", false},  // the port is part of the host text
        {L"http://localhost:" ZEQ_TEST_HTTP_PORT "/x", true},
        {L"HTTP://LOCALHOST/x", true},
        {L"ftp://evil.example/x", true},
        {L"no-scheme-at-all", true},
        {L":leading-colon/x", true},
        {L"http:/", true},
        {L"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDownloadUrlTrusted(c.url), c.trusted) << testing::PrintToString(std::wstring(c.url));
}

TEST(Editions, OpentierNeedsBothFiles) {
    ScratchDir dir;
    std::wstring wardmon = dir.File(L"wardmon");
    CreateDirectoryW(wardmon.c_str(), nullptr);
    testsupport::WriteTextFile(wardmon + L"\\saasver.dll", "x");
    EXPECT_FALSE(IsOpentierInstalled(dir.path()));
    testsupport::WriteTextFile(wardmon + L"\\Opentier.tpi", "x");
    EXPECT_TRUE(IsOpentierInstalled(dir.path()));
    EXPECT_FALSE(IsOpentierInstalled(dir.File(L"elsewhere")));
}

TEST(Editions, SilentEnterpriseEarlyExitTable) {
    ScratchDir dir;
    std::wstring wardmon = dir.File(L"wardmon");
    CreateDirectoryW(wardmon.c_str(), nullptr);
    testsupport::WriteTextFile(wardmon + L"\\saasver.dll", "x");
    testsupport::WriteTextFile(wardmon + L"\\Opentier.tpi", "x");
    struct {
        const wchar_t* line;
        bool installed;
        bool ends;
    } cases[] = {
        {L"/S /corp=1", true, true},
        {L"/s=0 /CORP=1", true, true},  // presence of /S, not the silent flag
        {L"/corp=1", true, false},
        {L"/S /corp=2", true, false},
        {L"/S", true, false},
        {L"/S /corp=1", false, false},
    };
    for (const auto& c : cases) {
        g_CommandParser.Parse(c.line);
        EXPECT_EQ(IsSilentEnterpriseRunDone(c.installed, dir.path()), c.ends)
            << testing::PrintToString(std::wstring(c.line)) << " installed=" << c.installed;
    }
    g_CommandParser.Parse(L"/S /corp=1");
    EXPECT_FALSE(IsSilentEnterpriseRunDone(true, dir.File(L"other")));
    g_CommandParser.Parse(L"");
}

TEST(Startup, MainWindowClassIsTheDialogClassUnderItsOwnName) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    ATOM atom = RegisterMainWindowClass(self);
    ASSERT_NE(atom, 0);
    WNDCLASSEXW mine = {sizeof mine}, dialog = {sizeof dialog};
    ASSERT_TRUE(GetClassInfoExW(self, L"PZeqInstallerMainWnd", &mine));
    ASSERT_TRUE(GetClassInfoExW(nullptr, L"#32770", &dialog));
    EXPECT_EQ(mine.lpfnWndProc, dialog.lpfnWndProc);
    EXPECT_EQ(mine.cbWndExtra, dialog.cbWndExtra);
    UnregisterClassW(L"PZeqInstallerMainWnd", self);
}

// Wine tells a program the version its per-program settings name. A copy
// of this program under a name of its own is told each version in turn and
// writes what it found into the file the variable names. GetVersionEx tells
// a program without a manifest for 8.1 that it runs on 8 (6.2); each row
// but 10 has a minor number of its own.
const wchar_t kOsVersionOut[] = L"ZEQ_STARTUP_OS_VERSION_OUT";

TEST(Startup, OsVersionFromNtdll) {
    wchar_t out[MAX_PATH] = {};
    if (GetEnvironmentVariableW(kOsVersionOut, out, MAX_PATH)) {
        DWORD major = 0, minor = 0;
        ASSERT_TRUE(GetOsVersion(&major, &minor));
        ASSERT_TRUE(testsupport::WriteTextFile(out, std::to_string(major) + "." + std::to_string(minor)));
        return;
    }
    const struct {
        const wchar_t* wine;
        const char* expected;
    } rows[] = {{L"win7", "6.1"}, {L"win81", "6.3"}, {L"win10", "10.0"}};
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    for (const auto& row : rows) {
        SCOPED_TRACE(testsupport::WideToUtf8(row.wine));
        ScratchDir dir;
        const std::wstring name =
            L"startup_os_" + std::to_wstring(GetCurrentProcessId()) + L"_" + row.wine + L".exe";
        const std::wstring copy = dir.File(name), report = dir.File(L"version.txt");
        ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
        testsupport::WineVersionFor told(name, row.wine);
        testsupport::Child child;
        ASSERT_TRUE(child.Start(copy, L"--gtest_filter=Startup.OsVersionFromNtdll", {{kOsVersionOut, report}}));
        testsupport::ChildResult r = child.Wait(testsupport::kHangGuardMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u);
        std::vector<std::wstring> lines = testsupport::ReadLines(report);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(testsupport::WideToUtf8(lines[0]), row.expected);
    }
}

}  // namespace
