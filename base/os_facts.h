// What the installer and the viewer know of the system they run on and of
// their own process: the system's true version and processor architecture,
// the process token's facts, and whether the process runs elevated.
#pragma once
#include <windows.h>

#include <vector>

// The version GetVersionExW reports: what the program's manifest and any
// compatibility shim allow it to see. False when the call fails.
bool ReadReportedOsVersion(OSVERSIONINFOEXW* info);
// GetVersionExW reports a major version above 5.
bool IsVistaOrLater();
// The version ntdll reports (RtlGetVersion), which no manifest shims. False
// when ntdll lacks the function or it fails.
bool ReadTrueOsVersion(OSVERSIONINFOEXW* info);
// Replaces info by the true version when ntdll reports one at least as new.
void RaiseToTrueOsVersion(OSVERSIONINFOEXW* info);
// The process's record, read once: the reported version (from the registry
// when GetVersionExW fails) raised to the true one. A major version of 0
// means none could be had.
const OSVERSIONINFOEXW& GetOsVersionInfo();

bool Is64BitOs();
bool IsArm64Host();

// The process token's information of that class; empty on failure.
std::vector<unsigned char> OwnTokenInformation(TOKEN_INFORMATION_CLASS kind);
// Whether the process token names the Administrators group: in any state
// (a filtered UAC token names it for deny only), or only enabled.
bool OwnTokenHasAdministrators(bool enabledOnly);
// The process runs with the Administrators group enabled in its token: an
// elevated run on Vista and later, an administrator's run on XP.
bool IsProcessElevated();

#ifdef ZEQ_TEST_BUILD
#include <functional>
#include <string>

// The system's answers as tests fix them; an empty function asks the system.
namespace osversion_seam {
struct Sources {
    std::function<BOOL(OSVERSIONINFOEXW*)> getVersionEx;
    // Returns false when ntdll has no RtlGetVersion.
    std::function<bool(OSVERSIONINFOEXW*)> rtlGetVersion;
    // -2: IsWow64Process missing, -1: it fails, 0/1: its answer.
    std::function<int()> isWow64;
    std::function<UINT(wchar_t*, UINT)> windowsDirectory;
    // The kernel file's fixed version for the path; false: none to be had.
    std::function<bool(const std::wstring& path, VS_FIXEDFILEINFO*)> kernelFileVersion;
};
Sources& Get();
}  // namespace osversion_seam
#endif
