#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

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

TEST(Startup, OsVersionFromNtdll) {
    DWORD major = 0, minor = 0;
    ASSERT_TRUE(GetOsVersion(&major, &minor));
    EXPECT_GE(major, 6u);
    seam::Get().osMajor = -2;
    EXPECT_FALSE(GetOsVersion(&major, &minor));
}

}  // namespace
