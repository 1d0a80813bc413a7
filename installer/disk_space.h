// Drives and their free space.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// "C:" of a path that starts with a drive letter; else empty.
std::wstring GetPathDrive(const wchar_t* path);
bool GetFreeBytes(const wchar_t* path, int64_t* freeBytes);
// More than bytes free on the path's drive.
bool HasEnoughFreeSpace(const wchar_t* path, int64_t bytes);
// The first drive with more than 100 MiB free; 0 when there is none.
wchar_t FindDriveWithFreeSpace();
