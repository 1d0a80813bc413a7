#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

#include "disk_space.h"
#include "file_version.h"
#include "locks.h"
#include "net_facts.h"
#include "os_facts.h"
#include "paths.h"
#include "relaunch.h"
#include "safe_delete.h"
#include "shell.h"
#include "signed_url.h"
#include "string_table.h"
#include "support/test_support.h"
#include "temp_names.h"
#include "test_seams.h"
#include "text_convert.h"

namespace {

using testsupport::ScratchDir;

struct SignCase {
    const wchar_t* source;
    const wchar_t* replacement;
    const wchar_t* expected;  // null: fails with an empty result
};

TEST(SignedDownloadUrl, FixedClockVectors) {
    const std::wstring tail = L"&src=installer";
    const SignCase cases[] = {
        {L"https://localhost:18443/safe_online/setup.exe", L"",
         L"https://localhost:18443/safe_online/setup.exe?time=1700000000&sign=273b85461d5d8748a4cebe5023e6abdd"},
        // a prefix before "|" stays in front; an existing query gives two "?"
        {L"p2sp|https://h.example/x?y=1", L"",
         L"p2sp|https://h.example/x?y=1?time=1700000000&sign=444c460a658cd1983a4bb5b168715aba"},
        // only the host component is replaced; the signature is over the original
        {L"https://dl.example/dl.example/setup.exe?from=dl.example", L"  mirror.example ",
         L"https://mirror.example/dl.example/setup.exe?from=dl.example?time=1700000000&sign="
         L"2627b159955515dfb9a51b199592d6df"},
        {L"https://dl.example/dl.example/setup.exe?from=dl.example", L"dl.example",
         L"https://dl.example/dl.example/setup.exe?from=dl.example?time=1700000000&sign="
         L"2627b159955515dfb9a51b199592d6df"},
        // a host that also occurs in the scheme is still found after "://"
        {L"http://h/p", L"", L"http://h/p?time=1700000000&sign=036b973e5e3de2702a7ecc20aa37e06d"},
        {L"http://h/p", L"m", L"http://m/p?time=1700000000&sign=036b973e5e3de2702a7ecc20aa37e06d"},
        {L"http://user@dl.example:8080/a%20b/c.exe", L"",
         L"http://user@dl.example:8080/a%20b/c.exe?time=1700000000&sign=98ebaa60427a4192f1ff930d08685ca1"},
        // a "|" at either end is no prefix separator: the whole text is the address
        {L"|https://h.example/x", L"", nullptr},
        {L"https://h.example/x|", L"", L"https://h.example/x|?time=1700000000&sign=ae1112351b6fc175b376994a253386e1"},
        {L"not a url", L"", nullptr},
    };
    seam::Get().clock = 1700000000;
    for (const auto& c : cases) {
        std::wstring out = L"junk";
        bool ok = BuildSignedDownloadUrl(c.source, c.replacement, &out);
        if (!c.expected) {
            EXPECT_FALSE(ok) << testing::PrintToString(std::wstring(c.source));
            EXPECT_TRUE(out.empty());
            continue;
        }
        EXPECT_TRUE(ok) << testing::PrintToString(std::wstring(c.source));
        EXPECT_EQ(out, c.expected + tail);
    }
}

TEST(SignedDownloadUrl, TimeIsTheCurrentClock) {
    std::wstring out;
    __time64_t before = _time64(nullptr);
    ASSERT_TRUE(BuildSignedDownloadUrl(L"https://h.example/x", L"", &out));
    std::wsmatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::wregex(L"\\?time=(\\d+)&sign=[0-9a-f]{32}&src=installer$")));
    long long t = std::stoll(m[1].str());
    EXPECT_GE(t, before);
    EXPECT_LE(t, _time64(nullptr));
}

TEST(Versions, ParseAndCompare) {
    struct {
        const wchar_t *a, *b;
        int sign;
    } cases[] = {
        {L"1.2", L"1.2.0.0", 0},
        {L"10.0.0.1", L"9.9.9.9", 1},
        {L"1.2.3.4", L"1.2.3.5", -1},
        {L"1.2.4", L"1.2.3.9", 1},
        {L"", L"0.0.0.0", 0},
        // parts are cut to 16 bits: 65537 reads as 1
        {L"65537.0", L"1.0", 0},
        // the comparison is unsigned: 40000 is above 1 though its high bit is set
        {L"40000.0", L"1.0", 1},
        {L"1.40000", L"1.2", 1},
        {L"1.2.3.4.5", L"1.2.3.4", 0},
    };
    for (const auto& c : cases) {
        int r = CompareVersions(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << testing::PrintToString(std::wstring(c.a)) << " vs "
                                             << testing::PrintToString(std::wstring(c.b));
    }
    uint32_t hi = 0, lo = 0;
    ASSERT_TRUE(ParseVersion(L"1.2.3.4", &hi, &lo));
    EXPECT_EQ(hi, 0x00010002u);
    EXPECT_EQ(lo, 0x00030004u);
    EXPECT_FALSE(ParseVersion(nullptr, &hi, &lo));
}

TEST(Versions, FileVersionOfAProgramWithAVersionBlock) {
    std::wstring v;
    std::wstring kernel = SystemFolderPath(L"kernel32.dll");
    ASSERT_TRUE(GetFileVersionString(kernel.c_str(), &v));
    EXPECT_TRUE(std::regex_match(v, std::wregex(L"\\d+\\.\\d+\\.\\d+\\.\\d+"))) << testing::PrintToString(v);
    // This program's block (versioned_program.rc): the file version 3.1.4.15,
    // not the product version 9.2.6.5.
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ASSERT_TRUE(GetFileVersionString(self, &v));
    EXPECT_EQ(v, L"3.1.4.15");
    ScratchDir dir;
    testsupport::WriteTextFile(dir.File(L"plain.txt"), "no version here");
    EXPECT_FALSE(GetFileVersionString(dir.File(L"plain.txt").c_str(), &v));
}

TEST(Guids, FormatAndUniqueTempNames) {
    wchar_t g[128];
    EXPECT_EQ(MakeGuidString(nullptr), 0);
    ASSERT_EQ(MakeGuidString(g), 1);
    std::wregex form(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    EXPECT_TRUE(std::regex_match(std::wstring(g), form)) << testing::PrintToString(std::wstring(g));
    std::wstring p1, p2;
    ASSERT_TRUE(MakeUniqueTempPath(&p1));
    ASSERT_TRUE(MakeUniqueTempPath(&p2));
    EXPECT_NE(p1, p2);
    EXPECT_EQ(p1.substr(p1.size() - 4), L".tmp");
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    EXPECT_EQ(p1.rfind(temp, 0), 0u);
    EXPECT_FALSE(testsupport::Exists(p1));
}

TEST(Disks, FreeSpaceIsStrictlyGreater) {
    seam::Get().freeBytes = 5000;
    EXPECT_FALSE(HasEnoughFreeSpace(L"C:\\x", 5000));
    EXPECT_TRUE(HasEnoughFreeSpace(L"C:\\x", 4999));
    EXPECT_FALSE(HasEnoughFreeSpace(nullptr, 0));
    seam::Get().freeBytes = -1;
    int64_t real = 0;
    ASSERT_TRUE(GetFreeBytes(L"C:\\windows", &real));
    EXPECT_GT(real, 0);
    EXPECT_FALSE(HasEnoughFreeSpace(L"C:\\", INT64_MAX));
    EXPECT_FALSE(GetFreeBytes(L"Q:\\nowhere", &real));
    EXPECT_EQ(GetPathDrive(L"C:\\Program Files"), L"C:");
    EXPECT_EQ(GetPathDrive(nullptr), L"");
    wchar_t drive = FindDriveWithFreeSpace();
    EXPECT_NE(drive, 0);
}

TEST(Folders, DeleteTreeAndRecursive) {
    ScratchDir dir;
    std::wstring root = dir.File(L"tree");
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    testsupport::WriteTextFile(root + L"\\a.txt", "a");
    testsupport::WriteTextFile(root + L"\\sub\\b.txt", "b");
    EXPECT_TRUE(DeleteFolderRecursive(root.c_str()));
    EXPECT_FALSE(testsupport::Exists(root));
    EXPECT_FALSE(DeleteFolderRecursive(root.c_str()));  // gone
    EXPECT_FALSE(DeleteFolderRecursive(L"C:\\"));        // shorter than 4

    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    testsupport::WriteTextFile(root + L"\\sub\\c.txt", "c");
    EXPECT_EQ(DeleteFolderTree(root.c_str()), 1);
    EXPECT_FALSE(testsupport::Exists(root));
    // a missing folder still answers 1; an empty path 0
    EXPECT_EQ(DeleteFolderTree(dir.File(L"missing").c_str()), 1);
    EXPECT_EQ(DeleteFolderTree(L""), 0);

    CreateDirectoryW(root.c_str(), nullptr);
    testsupport::WriteTextFile(root + L"\\d.txt", "d");
    EXPECT_TRUE(SilentDeleteFolder(root.c_str()));
    EXPECT_FALSE(testsupport::Exists(root));
}

TEST(Host, Ipv4TextsAndFacts) {
    struct {
        const wchar_t* t;
        bool ok;
    } cases[] = {
        {L"127.0.0.1", true}, {L"255.255.255.255", true}, {L"1.2.3.4:8080", true}, {L"256.1.1.1", false},
        {L"1.2.3", false},     {L"a.b.c.d", false},        {L"", false},            {L"1..2.3", false},
        {L"0001.2.3.4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIPv4String(c.t), c.ok) << testing::PrintToString(std::wstring(c.t));
    EXPECT_FALSE(IsIPv4String(nullptr));
    const OSVERSIONINFOEXW& v = GetOsVersionInfo();
    EXPECT_GE(v.dwMajorVersion, 5u);
    EXPECT_EQ(&v, &GetOsVersionInfo());
    EXPECT_EQ(Is64BitOs(), true);  // the Wine prefix is 64-bit
    EXPECT_FALSE(IsArm64Host());
    HMODULE credui = LoadCredUiLibrary();
    EXPECT_NE(credui, nullptr);
}

TEST(Strings, BrandedAndPlain) {
    EXPECT_EQ(LoadPlainString(167), L"Zeq安全云");
    EXPECT_EQ(LoadBrandedString(128), L"Zeq安全云-安装");  // no string 1503: unchanged
    EXPECT_EQ(LoadPlainString(9999), L"");
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(AnsiToWide("abc"), L"abc");
}

// A window of the installer's main class: the main dialog (no owner) or one
// of its boxes (owned).
HWND MainClassWindow(HWND owner) {
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kMainWindowClassName;
        return RegisterClassW(&wc);
    }();
    EXPECT_NE(atom, 0);
    return CreateWindowExW(0, kMainWindowClassName, L"", WS_POPUP, 0, 0, 10, 10, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

TEST(InstallMutex, SecondAcquireSeesTheFirstAndItsWindow) {
    CInstallMutex first, second;
    HWND w = (HWND)1;
    ASSERT_EQ(first.Acquire(&w), 0);
    EXPECT_EQ(w, nullptr);
    w = (HWND)1;
    EXPECT_EQ(second.Acquire(&w), 1);
    EXPECT_EQ(w, nullptr) << "no main window exists";
    // The main dialog, and a box of its class made after it (found first):
    // the second instance is handed the dialog.
    HWND main = MainClassWindow(nullptr);
    HWND box = MainClassWindow(main);
    ASSERT_TRUE(main && box);
    w = (HWND)1;
    EXPECT_EQ(second.Acquire(&w), 1);
    EXPECT_EQ(w, main);
    DestroyWindow(box);
    DestroyWindow(main);
    EXPECT_EQ(first.CloseAll(), 1);
    w = (HWND)1;
    EXPECT_EQ(second.Acquire(&w), 0);
    EXPECT_EQ(w, nullptr);
}

volatile LONG entered;
HANDLE lockAsked;

DWORD WINAPI TakeProcessLock(void*) {
    SetEvent(lockAsked);
    _BaseModule::ProcessLock().Lock();
    InterlockedExchange(&entered, 1);
    _BaseModule::ProcessLock().Unlock();
    return 0;
}

// Whether another thread takes the lock at once (and gives it back).
bool FreeForAnotherThread(_BaseModule::CCriticalSection* lock) {
    struct Try {
        _BaseModule::CCriticalSection* lock;
        HANDLE took;
        static DWORD WINAPI Main(void* p) {
            auto* t = static_cast<Try*>(p);
            t->lock->Lock();
            SetEvent(t->took);
            t->lock->Unlock();
            return 0;
        }
    };
    // Left to the thread when it stays blocked: the test has failed then.
    auto* attempt = new Try{lock, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, &Try::Main, attempt, 0, nullptr);
    bool free = WaitForSingleObject(attempt->took, testsupport::kHangGuardMs) == WAIT_OBJECT_0;
    if (free) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(attempt->took);
        delete attempt;
    }
    CloseHandle(thread);
    return free;
}

TEST(ProcessLock, AutoLockerHoldsTheOneProcessLockReentrantly) {
    entered = 0;
    lockAsked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    _BaseModule::CCriticalSection other;
    HANDLE thread;
    {
        _BaseModule::CAutoLocker outer(&other);  // takes the process lock, not "other"
        _BaseModule::CAutoLocker inner;          // the same thread may take it again
        EXPECT_TRUE(FreeForAnotherThread(&other)) << "the lock it was given is not taken";
        thread = CreateThread(nullptr, 0, TakeProcessLock, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // Once the thread asks for the process lock it waits as long as it
        // is held here; a lock not held lets it in at once.
        ASSERT_EQ(WaitForSingleObject(lockAsked, testsupport::kHangGuardMs), (DWORD)WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(thread, 2000), (DWORD)WAIT_TIMEOUT);
        EXPECT_EQ(entered, 0);
    }
    EXPECT_EQ(WaitForSingleObject(thread, testsupport::kHangGuardMs), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(entered, 1);
    CloseHandle(thread);
    CloseHandle(lockAsked);
}

}  // namespace

// Explorer is the system Windows folder's. Elevated, it is started by its
// path and never through the shell, whose "open" of explorer.exe would look
// the exefile verb up in the user's own classes too; not elevated, the
// shell opens it.
TEST(OpenWithExplorer, ElevatedExplorerIsStartedByItsPathNotThroughTheShell) {
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(0u, GetSystemWindowsDirectoryW(windows, MAX_PATH));
    const std::wstring explorer = std::wstring(windows) + L"\\explorer.exe";
    const std::wstring address = L"http://localhost/help/?a=1&b=2";
    for (int elevated : {1, 0}) {
        SCOPED_TRACE(elevated ? "elevated" : "not elevated");
        seam::Reset();
        seam::Get().elevated = elevated;
        seam::Get().recordShellOpens = true;
        EXPECT_EQ(1, OpenWithExplorer(address.c_str()));
        ASSERT_EQ(1u, seam::Get().programStarts.size());
        const seam::ProgramStart& start = seam::Get().programStarts[0];
        EXPECT_EQ(elevated ? L"CreateProcessW" : L"ShellExecuteW", start.function);
        EXPECT_EQ(0, _wcsicmp(explorer.c_str(), start.application.c_str())) << testsupport::WideToUtf8(start.application);
        const std::wstring quoted = L"\"" + address + L"\"";
        EXPECT_EQ(elevated ? L"\"" + start.application + L"\" " + quoted : quoted, start.line);
        EXPECT_EQ(elevated ? std::wstring(windows) : std::wstring(), start.folder);
    }
}
