#include "disk_space.h"

#include "test_seams.h"

std::wstring GetPathDrive(const wchar_t* path) {
    if (!path) return {};
    std::wstring p(path);
    if (p.size() >= 2 && p[1] == L':') return p.substr(0, 2);
    return {};
}

bool GetFreeBytes(const wchar_t* path, int64_t* freeBytes) {
    if (!path) return false;
#ifdef ZEQ_TEST_BUILD
    if (path[0] && path[1] == L':') {
        for (const auto& d : seam::Get().freeBytesByDrive) {
            if (towupper(d.first) == towupper(path[0])) {
                *freeBytes = d.second;
                return true;
            }
        }
    }
    if (seam::Get().freeBytes >= 0) {
        *freeBytes = seam::Get().freeBytes;
        return true;
    }
#endif
    std::wstring drive = GetPathDrive(path);
    std::wstring root = drive.empty() ? std::wstring(path) : drive + L"\\";
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(root.c_str(), &avail, nullptr, nullptr)) return false;
    *freeBytes = (int64_t)avail.QuadPart;
    return true;
}

bool HasEnoughFreeSpace(const wchar_t* path, int64_t bytes) {
    int64_t free = 0;
    if (!path || !GetFreeBytes(path, &free)) return false;
    return free > bytes;
}

wchar_t FindDriveWithFreeSpace() {
    wchar_t drives[512] = {};
    DWORD n = GetLogicalDriveStringsW(511, drives);
    if (n == 0 || n > 511) return 0;
    for (const wchar_t* d = drives; *d; d += wcslen(d) + 1) {
        ULARGE_INTEGER avail;
        if (GetDiskFreeSpaceExW(d, &avail, nullptr, nullptr) && (int64_t)avail.QuadPart > 104857600)
            return d[0];
    }
    return 0;
}
