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

// The bytes the caller may use on the drive of a path on a fixed drive
// ("C:" of it is asked); false for any other path.
bool GetDriveFreeSpace(const wchar_t* path, uint64_t* freeBytes);
// All free bytes of a fixed drive as the folder page shows them: "%d Bytes"
// below 1 KiB (and "0 Bytes" for a drive that is not fixed), else whole
// KB, MB or GB with one digit after the point when the rest reaches a
// tenth ("1.5 GB", "1 GB", "5120 GB").
std::wstring FormatFreeSpace(wchar_t letter);
// More than 2048 MiB free on the path's drive; false when it cannot be read.
bool HasMoreThan2GiBFree(const wchar_t* path);
