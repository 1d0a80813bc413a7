#include "disk_space.h"

#include <cwchar>
#include <cwctype>

#include "test_seams.h"

std::wstring GetPathDrive(const wchar_t* path) {
    if (!path) return {};
    std::wstring p(path);
    if (p.size() >= 2 && p[1] == L':') return p.substr(0, 2);
    return {};
}

namespace {

constexpr int64_t kHundredMiB = 104857600;

#ifdef ZEQ_TEST_BUILD
// The free bytes a test fixed for the path's drive, or for every drive.
bool FixedFreeBytes(const wchar_t* path, int64_t* freeBytes) {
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
    return false;
}
#endif

// available: the bytes the caller may use (quotas applied); else all the
// drive's free bytes.
bool ReadFreeBytes(const wchar_t* path, bool available, int64_t* freeBytes) {
    if (!path) return false;
#ifdef ZEQ_TEST_BUILD
    if (FixedFreeBytes(path, freeBytes)) return true;
#endif
    std::wstring drive = GetPathDrive(path);
    std::wstring root = drive.empty() ? std::wstring(path) : drive + L"\\";
    ULARGE_INTEGER caller, total;
    if (!GetDiskFreeSpaceExW(root.c_str(), &caller, nullptr, &total)) return false;
    *freeBytes = (int64_t)(available ? caller.QuadPart : total.QuadPart);
    return true;
}

bool IsFixedDriveRoot(wchar_t letter) {
    wchar_t root[4] = {letter, L':', L'\\', 0};
    return GetDriveTypeW(root) == DRIVE_FIXED;
}

}  // namespace

bool GetFreeBytes(const wchar_t* path, int64_t* freeBytes) { return ReadFreeBytes(path, true, freeBytes); }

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
        int64_t free = 0;
        if (GetFreeBytes(d, &free) && free > kHundredMiB) return d[0];
    }
    return 0;
}

bool GetDriveFreeSpace(const wchar_t* path, uint64_t* freeBytes) {
    if (!path || !path[0] || !IsFixedDriveRoot(path[0])) return false;
    int64_t free = 0;
    if (!GetFreeBytes(GetPathDrive(path).c_str(), &free)) return false;
    *freeBytes = (uint64_t)free;
    return true;
}

std::wstring FormatFreeSpace(wchar_t letter) {
    wchar_t text[64];
    if (!IsFixedDriveRoot(letter)) {
        swprintf(text, 64, L"%d Bytes", 0);
        return text;
    }
    int64_t n = 0;
    const wchar_t drive[3] = {letter, L':', 0};
    if (!ReadFreeBytes(drive, false, &n)) n = 0;
    if (n < 1024) {
        swprintf(text, 64, L"%d Bytes", (int)n);
        return text;
    }
    static const struct {
        int64_t unit;
        const wchar_t* whole;
        const wchar_t* withTenth;
    } kUnits[] = {
        {1LL << 30, L"%d GB", L"%d.%d GB"},
        {1LL << 20, L"%d MB", L"%d.%d MB"},
        {1LL << 10, L"%d KB", L"%d.%d KB"},
    };
    for (const auto& u : kUnits) {
        if (n < u.unit) continue;
        // A tenth counts as 100 of the next smaller unit.
        const int64_t r = n % u.unit, tenth = u.unit / 1024 * 100;
        // Each quotient goes to %d as an int: a 64-bit value in the
        // argument list would shift every later argument on i686.
        if (r < tenth) {
            swprintf(text, 64, u.whole, (int)(n / u.unit));
        } else {
            // The remainder runs up to 1023 of the smaller unit, so its
            // quotient reaches 10 ("1.10 GB" for 1.99 GB): one digit, at
            // most 9.
            const int64_t digit = r / tenth;
            swprintf(text, 64, u.withTenth, (int)(n / u.unit), (int)(digit > 9 ? 9 : digit));
        }
        break;
    }
    return text;
}

bool HasMoreThan2GiBFree(const wchar_t* path) {
    int64_t free = 0;
    if (!path || !GetFreeBytes(path, &free)) return false;
    return free / 1024 / 1024 > 2048;
}
