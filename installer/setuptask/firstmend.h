// The maker's first-aid tool: the installed consumer product's copy, or one
// downloaded as a cabinet, verified and started.
#pragma once
#include <windows.h>

#include <string>

// True when the tool was started.
bool RunFirstmendTool();

// Downloads the tool's cabinet into the user's temporary folder, waiting
// for the transfer at most 60 seconds. True with the cabinet's path.
bool DownloadFirstmend(std::wstring* cabinetPath);

// Starts folder\Firstmend.exe through a fresh copy under the roaming
// application-data folder, after its ini has been told not to prompt.
bool RunFirstmend(const std::wstring& folder);

// Roaming application data\ZeqFirstmend\Firstmend.ini.
std::wstring FirstmendIniPath();
