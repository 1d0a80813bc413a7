// The install page's sums and choices: the bar over small files, the
// stall over an injected clock, the setup program's command line and
// address, and who may report the setup's status.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "setup_download.h"
#include "setup_sender.h"
#include "signed_url.h"
#include "string_table.h"
#include "suspended_child.h"
#include "zeq_settings.h"

namespace {

TEST(DownloadPercentTest, SmallAndLargeFiles) {
    struct Case {
        uint64_t total, received;
        float base;
        int percent;
    } cases[] = {
        {0, 0, 0.f, 0},          // sizes not known yet
        {500, 0, 0.f, 0},
        {500, 250, 0.f, 50},     // under 1 KiB: the bytes decide
        {500, 250, 20.f, 40},
        {500, 499, 0.f, 99},
        {500, 500, 0.f, 100},
        {500, 500, 20.f, 80},
        {500, 4, 0.f, 0},        // below 1 counts as 0
        {1023, 1023, 3.5f, 96},
        {2048, 1023, 0.f, 0},    // whole kilobytes above 1 KiB
        {2048, 1024, 0.f, 50},
        {2048, 2047, 0.f, 50},
        {100 * 1024, 99 * 1024 + 1000, 0.f, 99},
        {100 * 1024, 100 * 1024, 0.f, 100},
        {6ull << 30, 3ull << 30, 10.f, 45},   // beyond 32 bits of bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadPercent(c.total, c.received, c.base), c.percent)
            << c.total << " " << c.received << " " << c.base;
}

TEST(DownloadStallTest, NinetySecondsWithoutBytes) {
    CDownloadStall stall;
    const DWORD t0 = 0xFFFFF000u;  // the tick count wraps on the way
    EXPECT_FALSE(stall.Report(0, t0));
    EXPECT_FALSE(stall.Report(0, t0 + 89999));
    EXPECT_TRUE(stall.Report(0, t0 + 90000));
    EXPECT_FALSE(stall.Report(10, t0 + 90001));  // new bytes start the wait again
    EXPECT_FALSE(stall.Report(10, t0 + 90001 + 89999));
    EXPECT_TRUE(stall.Report(10, t0 + 90001 + 90000));
}

TEST(SetupCommandLineTest, SwitchesFolderAndWindow) {
    HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1234A));
    struct Case {
        const wchar_t* setupParam;
        const wchar_t* own;
        bool silent;
        const wchar_t* line;
    } cases[] = {
        {L"", L"/S /USER=u /PASSWORD=p /Show /x=1", true, L"/S /x=1 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"", L"/S /USER=u /PASSWORD=p /Show /x=1", false,
         L"/S /Show /x=1 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"   /a=1 /DOMAIN=d /runas /admin /PASSWORDENC=e  ", L"/y", true,
         L"/a=1 /S /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"", L"/S=keep /show=x", false, L"/S=keep /show=x /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        // Nothing passed on stands in for the checked folder or our window,
        // nor splits into a further switch on the unquoted line. (The
        // splitter reads the first argument as a program path, by other
        // quoting rules: the rows put theirs second.)
        {L"", L"/S /D=C:\\Users\\Public\\x /NOTIFYWND=1", true,
         L"/S /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"", L"/d=C:\\x /notifywnd /Tag=1", true, L"/S /Tag=1 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"", L"/D /Notifywnd= /Tag=1", false,
         L"/S /Show /Tag=1 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"", L"/y=2 /Tag=\"a /D=C:\\x\"", true, L"/S /y=2 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"", L"/y=2 /Tag=a\\\"b", true, L"/S /y=2 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"", L"/y=2 \"/k /D\"=1 \"/t\tx\"", true,
         L"/S /y=2 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        // "/S" and "/Show" whose values would split come back bare.
        {L"", L"\"/S=a /D=C:\\x\" \"/Show=b /NOTIFYWND=9\"", false,
         L"/S /Show /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L"/D=C:\\x /NOTIFYWND=1 /Tag=\"a /D=C:\\y\" /q=a\\\"b /z=3", L"/y", false,
         L"/S /Show /z=3 /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
        {L" /d=C:\\x  /notifywnd=1 ", L"/y", true, L"/S /NOTIFYWND=74570  /D=C:\\Program Files\\Zeq\\Virurir"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildSetupCommandLine(c.setupParam, c.own, c.silent, window, L"C:\\Program Files\\Zeq\\Virurir"),
                  c.line)
            << c.setupParam << "|" << c.own;
}

TEST(SetupAddressTest, StringTableAddressSigned) {
    EXPECT_EQ(StringTableSetupAddress(false), LoadPlainString(143));
    EXPECT_EQ(StringTableSetupAddress(true), LoadPlainString(148));
    const std::wstring address = StringTableSetupAddress(false);
    ASSERT_FALSE(address.empty());
    std::wstring expected;
    ASSERT_TRUE(BuildSignedDownloadUrl(address, ZEQ_SETTING_SETUP_SIGN_HOST, &expected));
    const std::wstring signedAddress = SignSetupAddress(address);
    EXPECT_NE(signedAddress, address);
    // The signature carries a time; the rest is the same.
    EXPECT_EQ(signedAddress.substr(0, address.size()), expected.substr(0, address.size()));
    EXPECT_FALSE(IsEdgeTempDownloadAsAdministrator());
}

TEST(SetupSenderTest, ProcessTreeAndWindows) {
    const DWORD self = GetCurrentProcessId();
    EXPECT_TRUE(IsProcessInTree(self, self));
    SuspendedChild child;
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(IsProcessInTree(child.id(), self));
    EXPECT_FALSE(IsProcessInTree(self, child.id()));
    EXPECT_FALSE(IsProcessInTree(0xFFFFFFF0u, self));

    HWND own = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(IsWindowOfProcessTree(own, self));
    // Seen from the child's tree, this program is an unrelated one.
    EXPECT_FALSE(IsWindowOfProcessTree(own, child.id()));
    EXPECT_FALSE(IsWindowOfProcessTree(reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7FFF0)), self));

    // The gate takes reports only while installing, only while a setup
    // program runs, and only from its tree: a null sender never.
    CSetupStatusGate gate;
    EXPECT_FALSE(gate.Accepts(own, self));
    gate.SetInstalling(true);
    EXPECT_TRUE(gate.Accepts(own, self));
    EXPECT_FALSE(gate.Accepts(nullptr, self));
    EXPECT_FALSE(gate.Accepts(own, 0));
    EXPECT_FALSE(gate.Accepts(own, child.id()));
    EXPECT_FALSE(gate.Accepts(reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7FFF0)), self));
    gate.SetInstalling(false);
    EXPECT_FALSE(gate.Accepts(own, self));
    DestroyWindow(own);

    EXPECT_EQ(ClampSetupPercent(-5), 0);
    EXPECT_EQ(ClampSetupPercent(42), 42);
    EXPECT_EQ(ClampSetupPercent(4000000000LL), 100);
}

}  // namespace
