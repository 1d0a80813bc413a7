/*
 * Tells the installer and the viewer what system they run on and what their own token holds. The
 * version comes from a chain: the reported one, or a registry or GetVersion fallback, then ntdll's
 * figure when that is not lower. GetOsVersionInfo runs this chain once and hands out the same
 * static record from then on, while the architecture and token questions are asked anew at each
 * call. In test builds, seams can answer in place of the system.
 */
#include "os_facts.h"

#include "paths.h"
#include "registry_value.h"
#include "scoped_handle.h"
#include "test_seams.h"

#ifdef ZEQ_TEST_BUILD
namespace osversion_seam {
// GetOsVersionInfo keeps its first result, so an answer set here after its first call reaches only
// the functions that read the version directly.
Sources& Get() {
    static Sources sources;
    return sources;
}
}  // namespace osversion_seam
#endif

namespace {

// Packs a version so that two compare as plain numbers: 6.3 gives 63 and 10.0 gives 100. The order
// holds as long as minor versions stay below 10.
int VersionNumber(DWORD major, DWORD minor) { return (int)(major * 10 + minor); }

// "6.1" as the registry keeps it, for a system whose GetVersionExW fails;
// else the old packed answer of GetVersion.
void ReadFallbackVersion(OSVERSIONINFOEXW* record) {
    wchar_t value[32] = {};
    // One character less than the array holds (62 of 64 bytes), so the zeroed last one still ends
    // the text for wcschr and _wtoi.
    DWORD bytes = sizeof value - sizeof(wchar_t);
    bool read = ReadRegistryString32(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                     L"CurrentVersion", value, &bytes) == ERROR_SUCCESS;
    const wchar_t* dot = read ? wcschr(value, L'.') : nullptr;
    if (dot) {
        // "6.1" gives '6' - '0' = 6 and, from the text after the dot, 1. Only major, minor and
        // platform are filled here; the other fields stay as the caller left them.
        record->dwMajorVersion = dot > value ? dot[-1] - L'0' : 0;
        record->dwMinorVersion = _wtoi(dot + 1);
        record->dwPlatformId = VER_PLATFORM_WIN32_NT;
        return;
    }
    DWORD v = GetVersion();
    // The low word holds the major version in its low byte and the minor in its high byte: 0x0106
    // reads as 6.1.
    record->dwMajorVersion = LOBYTE(LOWORD(v));
    record->dwMinorVersion = HIBYTE(LOWORD(v));
    record->dwPlatformId = record->dwMajorVersion > 4 ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
}

}  // namespace

// The record is read with its size field set, as the system defines it.
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "extended version record is 284 bytes");

bool ReadReportedOsVersion(OSVERSIONINFOEXW* info) {
    ZeroMemory(info, sizeof *info);
    info->dwOSVersionInfoSize = sizeof *info;
#ifdef ZEQ_TEST_BUILD
    if (osversion_seam::Get().getVersionEx) return osversion_seam::Get().getVersionEx(info) != FALSE;
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info)) != FALSE;
#pragma GCC diagnostic pop
}

bool ReadTrueOsVersion(OSVERSIONINFOEXW* info) {
    ZeroMemory(info, sizeof *info);
    info->dwOSVersionInfoSize = sizeof *info;
#ifdef ZEQ_TEST_BUILD
    if (osversion_seam::Get().rtlGetVersion) return osversion_seam::Get().rtlGetVersion(info);
#endif
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    // Looked up at run time, so the program still starts where ntdll lacks the function. The load
    // by full path is only for a failed module lookup.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) ntdll = LoadLibraryW(SystemFolderPath(L"ntdll.dll").c_str());
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
    // The function returns an NTSTATUS, where 0 is success.
    return fn && fn(info) == 0;
}

// Goes by the reported version, not the raised record: under a compatibility shim that shows XP
// this is false even where GetOsVersionInfo holds a higher version. A failed read also gives
// false.
bool IsVistaOrLater() {
    OSVERSIONINFOEXW info;
    return ReadReportedOsVersion(&info) && info.dwMajorVersion > 5;
}

// info must already hold a version to compare with. Reported 6.2 against a true 10.0 compares 62
// with 100, and the whole record is replaced, build and service pack included; a lower true
// version leaves info's version as it was.
void RaiseToTrueOsVersion(OSVERSIONINFOEXW* info) {
    OSVERSIONINFOEXW real;
    if (ReadTrueOsVersion(&real) &&
        VersionNumber(real.dwMajorVersion, real.dwMinorVersion) >= VersionNumber(info->dwMajorVersion, info->dwMinorVersion))
        *info = real;
    info->dwOSVersionInfoSize = sizeof *info;
}

const OSVERSIONINFOEXW& GetOsVersionInfo() {
    static OSVERSIONINFOEXW record;
    // 0 is unread, 1 being read, 2 ready. The thread that moves it from 0 to 1 fills the record,
    // and others yield until it is 2. Nothing called while filling may call GetOsVersionInfo: on
    // the same thread it would wait for itself forever.
    static volatile LONG state = 0;
    for (;;) {
        LONG prev = InterlockedCompareExchange(&state, 1, 0);
        if (prev == 2) return record;
        if (prev == 0) break;
        Sleep(0);
    }
    if (!ReadReportedOsVersion(&record)) ReadFallbackVersion(&record);
    // Past 6.1 GetVersionEx reports what the manifest allows; ntdll tells the truth.
    RaiseToTrueOsVersion(&record);
#ifdef ZEQ_TEST_BUILD
    // Applied after the raise, or the true version could overwrite what the test asked for. -2
    // plays a system whose version could not be had.
    if (seam::Get().osMajor >= 0) {
        record.dwMajorVersion = seam::Get().osMajor;
        record.dwMinorVersion = seam::Get().osMinor;
    } else if (seam::Get().osMajor == -2) {
        record.dwMajorVersion = record.dwMinorVersion = 0;
    }
#endif
    // Must come after the last write to the record, since from here on other threads read it
    // without waiting.
    InterlockedExchange(&state, 2);
    return record;
}

// Asks for the native architecture, so a 32-bit process on 64-bit Windows still gets true. A
// missing function or an unknown version (major 0) counts as not 64-bit.
bool Is64BitOs() {
    using Fn = void(WINAPI*)(LPSYSTEM_INFO);
    auto fn = (Fn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo");
    if (!fn) return false;
    if (GetOsVersionInfo().dwMajorVersion == 0) return false;
    SYSTEM_INFO si = {};
    fn(&si);
    return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool IsArm64Host() {
    using Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kb = GetModuleHandleW(L"kernelbase.dll");
    // A system without this function counts as not ARM64, as does a failed call.
    auto fn = kb ? (Fn)(void*)GetProcAddress(kb, "IsWow64Process2") : nullptr;
    if (!fn) return false;
    USHORT processMachine = 0, nativeMachine = 0;
    if (!fn(GetCurrentProcess(), &processMachine, &nativeMachine)) return false;
    return nativeMachine == 0xAA64;
}

std::vector<unsigned char> OwnTokenInformation(TOKEN_INFORMATION_CLASS kind) {
    HANDLE opened;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
    CScopedHandle token(opened);
    DWORD size = 0;
    // This call has no buffer and is meant to fail: it only yields the size. If it yields none,
    // size stays 0 and the result is empty.
    GetTokenInformation(token.Get(), kind, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    if (!size || !GetTokenInformation(token.Get(), kind, buf.data(), size, &size)) return {};
    return buf;
}

bool OwnTokenHasAdministrators(bool enabledOnly) {
    std::vector<unsigned char> buf = OwnTokenInformation(TokenGroups);
    if (buf.empty()) return false;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    // Builds S-1-5-32-544, the Administrators group's SID, which is the same on every machine and
    // in every language.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
        return false;
    bool found = false;
    // The SID pointers in the groups point into buf itself, so buf must outlive the loop.
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buf.data());
    // Ends through found rather than by a return, so that FreeSid below is reached either way.
    for (DWORD i = 0; i < groups->GroupCount && !found; ++i) {
        const SID_AND_ATTRIBUTES& group = groups->Groups[i];
        found = EqualSid(group.Sid, admins) &&
                (!enabledOnly ||
                 ((group.Attributes & SE_GROUP_ENABLED) && !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY)));
    }
    FreeSid(admins);
    return found;
}

bool IsProcessElevated() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().elevated >= 0) return seam::Get().elevated != 0;
#endif
    // A filtered token names the group for deny only.
    return OwnTokenHasAdministrators(true);
}
