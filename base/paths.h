// Paths and folders.
#pragma once
#include <windows.h>

#include <string>

// Anything, file or folder, under that name.
bool PathExists(const std::wstring& path);
// folder + "\" + name, with one backslash between whatever folder ends in.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// The full path (GetFullPathNameW) without trailing separators, a drive
// root ("C:\") aside; empty on failure.
std::wstring FullPathOf(const std::wstring& path);
// Two paths' texts are equal without regard to case, as the file system
// compares names.
bool SamePathText(const std::wstring& a, const std::wstring& b);
// Creates the folder and every missing parent. 0 or the Win32 error: an
// existing folder is success, a path without any backslash that does not
// exist gives ERROR_INVALID_DRIVE.
DWORD CreateFolderTree(const wchar_t* path);
// Full path of a file in the system folder; bare-name loads would search
// the program's folder and the current folder too. Empty when the folder
// cannot be had.
std::wstring SystemFolderPath(const wchar_t* fileName);
