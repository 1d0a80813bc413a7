// Small shared services of the installer: addresses, paths, disks, folders,
// versions, the operating system and the host, strings.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Signing of download addresses, checked by the download server.
bool BuildSignedDownloadUrl(const std::wstring& source, const std::wstring& replacementHost,
                            std::wstring* out);

std::wstring GetOwnFileName();
std::wstring GetOwnModulePath(DWORD maxChars = 1024);
std::wstring GetPathDrive(const wchar_t* path);
bool GetFreeBytes(const wchar_t* path, int64_t* freeBytes);
bool HasEnoughFreeSpace(const wchar_t* path, int64_t bytes);
wchar_t FindDriveWithFreeSpace();
bool IsRunningFromInternetCache();

// Both delete a folder tree without leaving it (DeleteTreeInPlace).
// DeleteFolderTree: 0 only for an empty path, else 1 whatever is left; what
// cannot be deleted now goes at the next reboot. DeleteFolderRecursive: true
// when the folder is gone; false for a path under 4 characters or a missing
// folder.
int DeleteFolderTree(const wchar_t* folder);
bool DeleteFolderRecursive(const wchar_t* folder);
bool SilentDeleteFolder(const wchar_t* folder);

int MakeGuidString(wchar_t* out /* 128 characters */);
bool MakeUniqueTempPath(std::wstring* out);
// A fresh "{GUID}.tmp" name under folder, retried while the name is taken,
// at most 10 names; after the tenth, lastAnyway says whether to fail or to
// hand out the last name regardless.
bool MakeUniquePathUnder(const std::wstring& folder, bool lastAnyway, std::wstring* out);
// The user's temporary folder as GetTempPathW gives it, ending in "\".
std::wstring TempFolderWithSlash();

bool GetFileVersionString(const wchar_t* file, std::wstring* out);
bool ParseVersion(const wchar_t* text, uint32_t* high, uint32_t* low);
int CompareVersions(const wchar_t* a, const wchar_t* b);

// MD5 as 32 hexadecimal digits: a file's against an expected value (any
// case; false when the file cannot be read), and a text's bytes in the
// thread's ANSI code page (upper case). The held form reads the whole file
// through the caller's handle, whatever its position.
bool FileMatchesMd5(const wchar_t* expectedHex, const wchar_t* file);
bool HeldFileMatchesMd5(const wchar_t* expectedHex, HANDLE file);
std::wstring Md5HexOfText(const std::wstring& text);

std::wstring AnsiToWide(const std::string& text);
std::string WideToCodePage(const std::wstring& text, UINT codePage);
std::wstring CodePageToWide(const std::string& text, UINT codePage);

bool IsDirectInternet();
bool GetLocalIPv4Addresses(std::vector<std::wstring>* out);
bool IsIPv4String(const wchar_t* text);

const OSVERSIONINFOEXW& GetOsVersionInfo();
// The version ntdll reports (RtlGetVersion), which no manifest shims.
bool ReadTrueOsVersion(OSVERSIONINFOEXW* info);
bool Is64BitOs();
bool IsArm64Host();
HMODULE LoadCredUiLibrary();
// Full path of a file in the system folder; bare-name loads would search
// the program's folder and the current folder too.
std::wstring SystemFolderPath(const wchar_t* fileName);

std::wstring LoadPlainString(UINT id);
std::wstring LoadBrandedString(UINT id);
int OpenWithExplorer(const wchar_t* target);
