// The maker's first-aid tool: the installed consumer product's copy, or one
// downloaded as a cabinet, verified and started.
#pragma once
#include <windows.h>

#include <string>

// True when the tool was started. A set stop event ends the wait for the
// download, and nothing is started then.
bool RunFirstmendTool(HANDLE stop = nullptr);

// Downloads the tool's cabinet into the user's temporary folder (elevated:
// the working folder), waiting for the transfer at most 60 seconds, or
// until stop is set. True with the cabinet's path.
bool DownloadFirstmend(std::wstring* cabinetPath, HANDLE stop = nullptr);

// Starts folder\Firstmend.exe through a fresh copy under the roaming
// application-data folder (RoamingAppDataFolder: the working folder's
// when elevated, and then the tool's APPDATA too), after its ini has been
// told not to prompt. Elevated without a working folder: false, nothing
// written.
bool RunFirstmend(const std::wstring& folder);

// RoamingAppDataFolder\ZeqFirstmend\Firstmend.ini; empty when elevated
// without a working folder.
std::wstring FirstmendIniPath();

#ifdef ZEQ_TEST_BUILD
namespace seam {
// How long DownloadFirstmend waits for the transfer; 0 puts the real 60 s
// back. A test that must tell the stop from the limit sets it far out.
void SetFirstmendDownloadWait(DWORD ms);
}  // namespace seam
#endif
