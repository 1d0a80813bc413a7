#include "os_version.h"

#include <shlwapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "system_dlls.h"

namespace {

int VersionNumber(DWORD major, DWORD minor) { return (int)(major * 10 + minor); }

UINT ReadWindowsDirectory(wchar_t* buffer, UINT size) {
#ifdef ZEQ_TEST_BUILD
    if (osversion_seam::Get().windowsDirectory) return osversion_seam::Get().windowsDirectory(buffer, size);
#endif
    return GetSystemWindowsDirectoryW(buffer, size);
}

// The fixed file information of the kernel file, read from its version
// resource without running any of its code.
bool ReadKernelFileVersion(const std::wstring& path, VS_FIXEDFILEINFO* out) {
#ifdef ZEQ_TEST_BUILD
    if (osversion_seam::Get().kernelFileVersion) return osversion_seam::Get().kernelFileVersion(path, out);
#endif
    HMODULE file = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!file) return false;
    std::vector<unsigned char> block;
    if (HRSRC info = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */)) {
        DWORD size = SizeofResource(file, info);
        HGLOBAL loaded = size ? LoadResource(file, info) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (data) block.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
    }
    FreeLibrary(file);
    if (block.empty()) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!sysdll::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof *fixed)
        return false;
    *out = *fixed;
    return true;
}

}  // namespace

COSVersionCheck::COSVersionCheck() : source_(kNotRead) {
    ZeroMemory(&version_, sizeof version_);
    version_.dwOSVersionInfoSize = sizeof version_;
}

COSVersionCheck& COSVersionCheck::GetInstance() {
    // Built on the first call and destroyed at exit.
    struct Holder {
        COSVersionCheck record;
        Holder() { record.Init(&record.version_); }
    };
    static Holder holder;
    return holder.record;
}

bool COSVersionCheck::IsWow64() {
#ifdef ZEQ_TEST_BUILD
    if (osversion_seam::Get().isWow64) return osversion_seam::Get().isWow64() == 1;
#endif
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    auto fn = kernel32 ? reinterpret_cast<IsWow64ProcessFn>(
                             reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")))
                       : nullptr;
    BOOL wow64 = FALSE;
    if (!fn || !fn(GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

int COSVersionCheck::Init(OSVERSIONINFOEXW* out) {
    ReadReportedOsVersion(out);

    const bool wow64 = IsWow64();
    // 64-bit XP and Server 2003 tell a 32-bit process the truth already,
    // and their kernel file is not where the later systems keep it.
    if (out->dwMajorVersion == 5 && wow64) {
        source_ = kVersionFunctions;
        return 1;
    }

    RaiseToTrueOsVersion(out);
    const int best = VersionNumber(out->dwMajorVersion, out->dwMinorVersion);

    source_ = kVersionFunctions;
    wchar_t windows[MAX_PATH] = {};
    UINT length = ReadWindowsDirectory(windows, MAX_PATH);
    if (length < 1 || length >= MAX_PATH) return 1;
    // A 32-bit process would be redirected to the 32-bit system folder.
    wchar_t path[MAX_PATH * 2] = {};
    if (!PathCombineW(path, windows, wow64 ? L"SysNative\\ntoskrnl.exe" : L"System32\\ntoskrnl.exe")) return 1;
    VS_FIXEDFILEINFO fixed = {};
    if (!ReadKernelFileVersion(path, &fixed)) return 1;
    DWORD major = HIWORD(fixed.dwFileVersionMS), minor = LOWORD(fixed.dwFileVersionMS);
    if (VersionNumber(major, minor) > best) {
        out->dwMajorVersion = major;
        out->dwMinorVersion = minor;
        out->dwBuildNumber = HIWORD(fixed.dwFileVersionLS);
        source_ = kKernelFile;
    }
    return 1;
}

bool COSVersionCheck::GetVersionInfo(OSVERSIONINFOEXW* out) {
    if (!out || out->dwOSVersionInfoSize == 0) return false;
    OSVERSIONINFOEXW fresh;
    const OSVERSIONINFOEXW* from = &version_;
    if (source_ == kNotRead) {
        Init(&fresh);
        from = &fresh;
    }
    DWORD callerSize = out->dwOSVersionInfoSize;
    size_t bytes = callerSize < sizeof *out ? callerSize : sizeof *out;
    memcpy(out, from, bytes);
    out->dwOSVersionInfoSize = callerSize;
    return true;
}

COSVersionCheck* GetOSVersionCheck() {
    static COSVersionCheck* record = nullptr;
    static volatile LONG guard = 0;
    if (InterlockedCompareExchange(&guard, 1, 0) == 0) {
        record = &COSVersionCheck::GetInstance();
        InterlockedExchange(&guard, 2);
    } else {
        while (InterlockedCompareExchange(&guard, 2, 2) != 2) Sleep(1);
    }
    return record;
}
