// Paths and folders.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Anything, file or folder, under that name.
bool PathExists(const std::wstring& path);
// folder + "\" + name, with one backslash between whatever folder ends in.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// The full path (GetFullPathNameW) without trailing separators, a drive
// root ("C:\") aside; empty on failure.
std::wstring FullPathOf(const std::wstring& path);
// Two paths' texts are equal code unit for code unit, without regard to
// case, as the file system compares names: never linguistically, where
// different names can count as equal.
bool SamePathText(const std::wstring& a, const std::wstring& b);
// path is folder itself or lies under it (SamePathText on folder's length,
// then a backslash, or folder ends in one). False for an empty folder.
bool IsPathAtOrUnder(const std::wstring& path, const std::wstring& folder);
// Where the first level after a full path's root begins: after "C:\", or
// after "\\server\share\"; npos when the path has no root of either form.
size_t FirstLevelStart(const std::wstring& full);
// Every level of a full path after its root, outermost first ("C:\a",
// "C:\a\b"); the root itself when it is the whole path; none without a root.
std::vector<std::wstring> PathLevelsOf(const std::wstring& full);
// The long form of a path (GetLongPathNameW of its full path): a temporary
// folder often comes in its short (8.3) form, a final path never does. The
// full path when the long one cannot be had.
std::wstring LongPathOf(const std::wstring& path);
// The final path of what the handle has open (GetFinalPathNameByHandleW
// where the system has it), without the "\\?\" or "\\?\UNC\" prefix.
// *available says whether the system can tell at all (XP cannot); empty
// when it cannot or the call fails.
std::wstring FinalPathOfHandle(HANDLE handle, bool* available);
// What the handle has open ends at path itself, no link between: its final
// path is path's long form. True on a system that cannot tell (XP), where
// the callers rely on holding each component.
bool HandleIsAtPath(HANDLE handle, const std::wstring& path);
// Creates the folder and every missing parent. 0 or the Win32 error: an
// existing folder is success, a path without any backslash that does not
// exist gives ERROR_INVALID_DRIVE.
DWORD CreateFolderTree(const wchar_t* path);
// Full path of a file in the system folder; bare-name loads would search
// the program's folder and the current folder too. Empty when the folder
// cannot be had.
std::wstring SystemFolderPath(const wchar_t* fileName);
