// The OS-version record: how it combines the system's three answers (fixed
// through the test seams), its once-only reading, the copy it hands out,
// and real runs of a probe program in prefixes set to one Windows version.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "os_version.h"
#include "support/test_support.h"

namespace {

struct Version {
    DWORD major, minor, build;
};

struct SourcesCase {
    const char* name;
    BOOL gveOk;
    Version gve;
    bool rtlPresent;
    Version rtl;
    int wow64;           // -2 missing, -1 fails, 0, 1
    UINT windowsLength;  // what GetSystemWindowsDirectoryW answers; 0: fails
    bool filePresent;
    DWORD fileMS, fileLS;
    Version expected;
    LONG expectedSource;
    const wchar_t* expectedFile;  // null: the kernel file is not read
    bool rtlAsked;
};

constexpr DWORD MS(DWORD major, DWORD minor) { return (major << 16) | minor; }
constexpr DWORD LS(DWORD build, DWORD revision) { return (build << 16) | revision; }

const SourcesCase kSources[] = {
    // No compatibility manifest on Windows 10: ntdll knows, the kernel file
    // says the same and does not count as raising it.
    {"win10_no_manifest", TRUE, {6, 2, 9200}, true, {10, 0, 19045}, 0, 10, true, MS(10, 0), LS(19045, 3803),
     {10, 0, 19045}, 0, L"C:\\windows\\System32\\ntoskrnl.exe", true},
    // A 32-bit process on 64-bit Windows reads the real kernel file.
    {"wow64_reads_sysnative", TRUE, {6, 2, 9200}, true, {10, 0, 19045}, 1, 10, true, MS(10, 0), LS(19045, 1),
     {10, 0, 19045}, 0, L"C:\\windows\\SysNative\\ntoskrnl.exe", true},
    // 64-bit XP in a 32-bit process: GetVersionExW stands.
    {"xp64_wow64_keeps_getversionex", TRUE, {5, 2, 3790}, true, {6, 1, 7601}, 1, 10, true, MS(6, 1), LS(7601, 0),
     {5, 2, 3790}, 0, nullptr, false},
    // Without IsWow64Process (or when it fails) 5.x reads on.
    {"xp_without_iswow64process", TRUE, {5, 1, 2600}, true, {5, 1, 2600}, -2, 10, true, MS(5, 1), LS(2600, 5512),
     {5, 1, 2600}, 0, L"C:\\windows\\System32\\ntoskrnl.exe", true},
    {"xp64_iswow64process_fails", TRUE, {5, 2, 3790}, true, {5, 2, 3790}, -1, 10, true, MS(5, 2), LS(3790, 0),
     {5, 2, 3790}, 0, L"C:\\windows\\System32\\ntoskrnl.exe", true},
    // A shim lowers RtlGetVersion too: the kernel file wins, with its build.
    {"shim_overridden_by_kernel_file", TRUE, {6, 1, 7601}, true, {6, 1, 7601}, 0, 10, true, MS(10, 0),
     LS(19041, 1), {10, 0, 19041}, 1, L"C:\\windows\\System32\\ntoskrnl.exe", true},
    {"rtl_better_than_getversionex", TRUE, {6, 2, 9200}, true, {6, 3, 9600}, 0, 10, false, 0, 0, {6, 3, 9600}, 0,
     L"C:\\windows\\System32\\ntoskrnl.exe", true},
    {"rtl_missing_kernel_file_raises", TRUE, {6, 2, 9200}, false, {0, 0, 0}, 0, 10, true, MS(6, 3), LS(9600, 17031),
     {6, 3, 9600}, 1, L"C:\\windows\\System32\\ntoskrnl.exe", true},
    {"kernel_file_older_is_ignored", TRUE, {6, 2, 9200}, true, {10, 0, 22631}, 0, 10, true, MS(6, 3), LS(9600, 1),
     {10, 0, 22631}, 0, L"C:\\windows\\System32\\ntoskrnl.exe", true},
    {"getversionex_fails", FALSE, {0, 0, 0}, true, {6, 1, 7601}, 0, 10, false, 0, 0, {6, 1, 7601}, 0,
     L"C:\\windows\\System32\\ntoskrnl.exe", true},
    // No usable Windows folder: the kernel file is not looked for.
    {"windows_folder_fails", TRUE, {6, 2, 9200}, true, {6, 2, 9200}, 0, 0, true, MS(10, 0), LS(1, 0), {6, 2, 9200},
     0, nullptr, true},
    {"windows_folder_too_long", TRUE, {6, 2, 9200}, true, {6, 2, 9200}, 0, MAX_PATH, true, MS(10, 0), LS(1, 0),
     {6, 2, 9200}, 0, nullptr, true},
};

// Every test leaves the system's answers as it found them.
struct SeamGuard {
    ~SeamGuard() { osversion_seam::Get() = osversion_seam::Sources(); }
};

void Fill(OSVERSIONINFOEXW* v, const Version& from) {
    v->dwMajorVersion = from.major;
    v->dwMinorVersion = from.minor;
    v->dwBuildNumber = from.build;
    v->dwPlatformId = VER_PLATFORM_WIN32_NT;
}

TEST(OsVersionRecord, CombinesTheThreeSources) {
    SeamGuard guard;
    // The process's record is made (from the real sources) before any seam
    // is set; the cases read again into their own structure.
    COSVersionCheck& record = COSVersionCheck::GetInstance();
    for (const SourcesCase& c : kSources) {
        SCOPED_TRACE(c.name);
        auto& s = osversion_seam::Get();
        std::vector<std::wstring> filesRead;
        bool rtlAsked = false;
        DWORD sizeSeenByGve = 0, sizeSeenByRtl = 0;
        s.getVersionEx = [&](OSVERSIONINFOEXW* v) {
            sizeSeenByGve = v->dwOSVersionInfoSize;
            if (c.gveOk) Fill(v, c.gve);
            return c.gveOk;
        };
        s.rtlGetVersion = [&](OSVERSIONINFOEXW* v) {
            rtlAsked = true;
            sizeSeenByRtl = v->dwOSVersionInfoSize;
            if (c.rtlPresent) Fill(v, c.rtl);
            return c.rtlPresent;
        };
        s.isWow64 = [&] { return c.wow64; };
        s.windowsDirectory = [&](wchar_t* buffer, UINT size) -> UINT {
            if (c.windowsLength == 0) return 0;
            if (c.windowsLength >= size) return c.windowsLength + 1;  // what the system says when it does not fit
            wcscpy(buffer, L"C:\\windows");
            return c.windowsLength;
        };
        s.kernelFileVersion = [&](const std::wstring& path, VS_FIXEDFILEINFO* info) {
            filesRead.push_back(path);
            if (!c.filePresent) return false;
            info->dwFileVersionMS = c.fileMS;
            info->dwFileVersionLS = c.fileLS;
            return true;
        };

        OSVERSIONINFOEXW out;
        memset(&out, 0xCC, sizeof out);
        EXPECT_EQ(1, record.Init(&out));
        EXPECT_EQ(c.expected.major, out.dwMajorVersion);
        EXPECT_EQ(c.expected.minor, out.dwMinorVersion);
        EXPECT_EQ(c.expected.build, out.dwBuildNumber);
        EXPECT_EQ(sizeof(OSVERSIONINFOEXW), out.dwOSVersionInfoSize);
        EXPECT_EQ(sizeof(OSVERSIONINFOEXW), sizeSeenByGve);
        EXPECT_EQ(c.expectedSource, record.source());
        EXPECT_EQ(c.rtlAsked, rtlAsked);
        if (rtlAsked) {
            EXPECT_EQ(sizeof(OSVERSIONINFOEXW), sizeSeenByRtl);
        }
        if (c.expectedFile) {
            ASSERT_EQ(1u, filesRead.size());
            EXPECT_EQ(std::wstring(c.expectedFile), filesRead[0]);
        } else {
            EXPECT_TRUE(filesRead.empty());
        }
        s = osversion_seam::Sources();
    }
}

struct ThreadArgs {
    HANDLE ready = nullptr;
    COSVersionCheck* seen = nullptr;
    DWORD major = 0;
};

HANDLE g_start = nullptr;

DWORD WINAPI AskFromThread(void* p) {
    auto* args = static_cast<ThreadArgs*>(p);
    SetEvent(args->ready);
    WaitForSingleObject(g_start, INFINITE);
    args->seen = GetOSVersionCheck();
    OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    args->seen->GetVersionInfo(&v);
    args->major = v.dwMajorVersion;
    return 0;
}

// The record is read by the first caller only, however many arrive at once,
// and is never read again.
TEST(OsVersionRecord, ReadOnceForAllThreads) {
    SeamGuard guard;
    auto& s = osversion_seam::Get();
    std::atomic<int> reads{0};
    std::atomic<DWORD> answer{6};
    s.getVersionEx = [&](OSVERSIONINFOEXW* v) {
        ++reads;
        // Latecomers arrive while the first caller reads.
        for (DWORD start = GetTickCount(); GetTickCount() - start < 100;) {
        }
        v->dwMajorVersion = answer;
        v->dwMinorVersion = 3;
        v->dwBuildNumber = 9600;
        return TRUE;
    };
    s.rtlGetVersion = [](OSVERSIONINFOEXW*) { return false; };
    s.isWow64 = [] { return 0; };
    s.kernelFileVersion = [](const std::wstring&, VS_FIXEDFILEINFO*) { return false; };

    g_start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Every thread is waiting before they are let go together, so they
    // arrive at once.
    constexpr int kThreads = 8;
    ThreadArgs args[kThreads];
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        args[i].ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        threads[i] = CreateThread(nullptr, 0, AskFromThread, &args[i], 0, nullptr);
        ASSERT_NE(nullptr, threads[i]);
        WaitForSingleObject(args[i].ready, testsupport::kHangGuardMs);
        CloseHandle(args[i].ready);
    }
    SetEvent(g_start);
    WaitForMultipleObjects(kThreads, threads, TRUE, testsupport::kHangGuardMs);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(g_start);
    EXPECT_EQ(1, reads.load());
    for (const ThreadArgs& a : args) {
        EXPECT_EQ(&COSVersionCheck::GetInstance(), a.seen);
        EXPECT_EQ(6u, a.major);
    }
    answer = 10;
    OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetOSVersionCheck()->GetVersionInfo(&v));
    EXPECT_EQ(6u, v.dwMajorVersion);
    EXPECT_EQ(3u, v.dwMinorVersion);
    EXPECT_EQ(1, reads.load());
    EXPECT_EQ(COSVersionCheck::kVersionFunctions, GetOSVersionCheck()->source());
}

// The copy never writes past what the caller's size field announces.
TEST(OsVersionRecord, CopyKeepsToTheCallersSize) {
    SeamGuard guard;
    auto& s = osversion_seam::Get();
    s.getVersionEx = [](OSVERSIONINFOEXW* v) {
        v->dwMajorVersion = 6;
        v->dwMinorVersion = 1;
        v->dwBuildNumber = 7601;
        wcscpy(v->szCSDVersion, L"Service Pack 1");
        v->wServicePackMajor = 1;
        v->wProductType = VER_NT_WORKSTATION;
        return TRUE;
    };
    s.rtlGetVersion = [](OSVERSIONINFOEXW*) { return false; };
    s.isWow64 = [] { return 0; };
    s.kernelFileVersion = [](const std::wstring&, VS_FIXEDFILEINFO*) { return false; };
    COSVersionCheck* record = GetOSVersionCheck();

    struct {
        OSVERSIONINFOW basic;
        unsigned char after[16];
    } small;
    memset(&small, 0x5A, sizeof small);
    small.basic.dwOSVersionInfoSize = sizeof small.basic;
    ASSERT_TRUE(record->GetVersionInfo(reinterpret_cast<OSVERSIONINFOEXW*>(&small.basic)));
    EXPECT_EQ(sizeof(OSVERSIONINFOW), small.basic.dwOSVersionInfoSize);
    EXPECT_EQ(6u, small.basic.dwMajorVersion);
    EXPECT_EQ(7601u, small.basic.dwBuildNumber);
    EXPECT_STREQ(L"Service Pack 1", small.basic.szCSDVersion);
    for (unsigned char b : small.after) EXPECT_EQ(0x5A, b);

    OSVERSIONINFOEXW full;
    memset(&full, 0, sizeof full);
    full.dwOSVersionInfoSize = sizeof full;
    ASSERT_TRUE(record->GetVersionInfo(&full));
    EXPECT_EQ(1, full.wServicePackMajor);
    EXPECT_EQ(VER_NT_WORKSTATION, full.wProductType);

    OSVERSIONINFOEXW none;
    memset(&none, 0x5A, sizeof none);
    none.dwOSVersionInfoSize = 0;
    EXPECT_FALSE(record->GetVersionInfo(&none));
    EXPECT_EQ(0x5A5A5A5Au, none.dwMajorVersion);
    EXPECT_FALSE(record->GetVersionInfo(nullptr));
}

// ---- real runs ----

// Only the version functions are fixed (both answering 4.0, which no
// WOW64 rule stops at): the kernel file is found and read for real,
// through SysNative in a 32-bit process.
TEST(OsVersionRecord, RealKernelFileRaisesLowAnswers) {
    SeamGuard guard;
    auto& s = osversion_seam::Get();
    auto low = [](OSVERSIONINFOEXW* v) {
        v->dwMajorVersion = 4;
        v->dwMinorVersion = 0;
        v->dwBuildNumber = 1381;
        return TRUE;
    };
    COSVersionCheck& record = COSVersionCheck::GetInstance();
    s.getVersionEx = low;
    s.rtlGetVersion = [low](OSVERSIONINFOEXW* v) { return low(v) != FALSE; };
    OSVERSIONINFOEXW out = {};
    record.Init(&out);
    EXPECT_EQ(COSVersionCheck::kKernelFile, record.source());
    // What the file's own version block says, read here through the
    // version library from the native system folder.
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring kernel = std::wstring(windows) + L"\\System32\\ntoskrnl.exe";
    PVOID redirection = nullptr;
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    if (wow64) ASSERT_TRUE(Wow64DisableWow64FsRedirection(&redirection));
    DWORD ignored = 0;
    std::vector<unsigned char> block(GetFileVersionInfoSizeW(kernel.c_str(), &ignored));
    BOOL read = !block.empty() && GetFileVersionInfoW(kernel.c_str(), 0, (DWORD)block.size(), block.data());
    if (wow64) Wow64RevertWow64FsRedirection(redirection);
    ASSERT_TRUE(read);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), out.dwMajorVersion);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), out.dwMinorVersion);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), out.dwBuildNumber);
    printf("kernel file: %lu.%lu.%lu\n", out.dwMajorVersion, out.dwMinorVersion, out.dwBuildNumber);
}

// Wine takes the version a program is told from the user's per-program
// settings; the probe gets a name of its own for each run so that nothing
// else in the prefix sees the change, and the setting is removed after.
class ProbeRun {
public:
    explicit ProbeRun(const wchar_t* wineVersion)
        : name_(std::wstring(L"osversion_probe_") + wineVersion + L".exe"), told_(name_, wineVersion) {
        std::wstring source = testsupport::ModuleFolder() + L"\\osversion_probe.exe";
        copy_ = dir_.File(name_);
        CopyFileW(source.c_str(), copy_.c_str(), FALSE);
    }

    // The probe's line, empty when it did not run.
    std::string Run() {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE readEnd, writeEnd;
        if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return {};
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION pi = {};
        std::wstring line = L"\"" + copy_ + L"\"";
        BOOL started = CreateProcessW(copy_.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        CloseHandle(writeEnd);
        std::string out;
        if (started) {
            char buffer[256];
            DWORD n;
            while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
            WaitForSingleObject(pi.hProcess, testsupport::kHangGuardMs);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        CloseHandle(readEnd);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

private:
    testsupport::ScratchDir dir_;
    std::wstring name_;
    testsupport::WineVersionFor told_;
    std::wstring copy_;
};

struct RealCase {
    const wchar_t* wineVersion;
    const char* expectedPrefix;  // "major.minor."
};

TEST(OsVersionRecord, RealRunsInSetPrefixes) {
    const RealCase cases[] = {
#ifndef _WIN64
        // A 64-bit process told 5.2 takes Wine's kernel file's version instead.
        {L"winxp", "5.1."},
#endif
        {L"win7", "6.1."}, {L"win81", "6.3."}, {L"win10", "10.0."}};
    for (const RealCase& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.wineVersion));
        ProbeRun probe(c.wineVersion);
        std::string line = probe.Run();
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(0u, line.rfind(c.expectedPrefix, 0)) << line;
        // This program's own wow64 answer is the probe's too (same build).
        BOOL wow64 = FALSE;
        IsWow64Process(GetCurrentProcess(), &wow64);
        EXPECT_EQ(wow64 ? '1' : '0', line.back()) << line;
    }
}

}  // namespace
