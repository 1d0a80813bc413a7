// The decision whether this copy may go on or must be replaced by one with
// administrator rights, and the two ways of starting that copy.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct LogonRelaunchInfo {
    std::wstring& account;
    std::wstring& domain;
    std::wstring& password;
    const wchar_t* programPath;
    const std::wstring& commandLine;
};

// True when this copy must end (exit code -1).
bool RelaunchIfNotElevated();

bool IsAdminGroupMember();
bool NeedsElevation(HANDLE process);
bool CanWriteUninstallKey();
DWORD PromptAdminCredentials(const std::wstring& promptText, std::wstring* account,
                             std::wstring* domain, std::wstring* password);
bool CreateProcessWithLogin(const LogonRelaunchInfo& info);
void ShowElevationError(DWORD code);
std::wstring FormatSystemError(DWORD code);
bool GetCurrentAccountName(std::wstring* domain, std::wstring* name);
bool EnableProcessPrivilege(DWORD processId, const wchar_t* privilege);

// Decoded bytes plus a terminating zero; empty when the text is not valid
// standard Base64 (or is empty).
std::vector<unsigned char> Base64DecodeBytes(const std::string& text);

// Overwrites a string's characters before it is released.
void WipeString(std::wstring& s);

// The credential dialog's library, from the system folder only.
HMODULE LoadCredUiLibrary();
