// The installer's road from its command line to its exit code.
#pragma once
#include <windows.h>

#include <string>

// The process-wide exit code: 1 until the setup program reports success.
extern volatile LONG ProcessExitCode;

constexpr UINT WM_INSTALL_ACTIVATE = WM_USER + 2003;

int InstallerMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

ATOM RegisterMainWindowClass(HINSTANCE instance);
bool IsDownloadUrlTrusted(const wchar_t* url);
bool IsOpentierInstalled(const std::wstring& folder);
// The maker's older enterprise endpoint product installed in the folder.
bool IsEnterpriseEditionInstalled(const std::wstring& folder);
// Step 10: "/S" present, "/corp" equal to 1, the product installed and its
// opentier edition in the target folder.
bool IsSilentEnterpriseRunDone(bool productInstalled, const std::wstring& targetFolder);
bool EnsureTempFolder(std::wstring* path);
bool RepairTempFolder();
bool GetOsVersion(DWORD* major, DWORD* minor);
// The folder a repair sets for a Windows version (0, 0 when unknown);
// empty when the shell folder it rests on cannot be had.
std::wstring TempFolderForVersion(bool known, DWORD major, DWORD minor);
