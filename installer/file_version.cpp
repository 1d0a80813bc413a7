/*
 * Reads a file's version resource as dotted text, and packs such text into two 32-bit halves so
 * that versions compare as numbers rather than as strings.
 */
#include "file_version.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "system_dlls.h"

bool GetFileVersionString(const wchar_t* file, std::wstring* out) {
    DWORD handle = 0;
    DWORD size = sysdll::GetFileVersionInfoSizeW(file, &handle);
    if (size == 0 || size >= 8192) return false;
    std::vector<unsigned char> block(size);
    if (!sysdll::GetFileVersionInfoW(file, 0, size, block.data())) return false;
    // Points into block, so it must be read before block is destroyed.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!sysdll::VerQueryValueW(block.data(), L"\\", (void**)&info, &len) || !info) return false;
    wchar_t text[64];
    swprintf(text, 64, L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    *out = text;
    return true;
}

// "1.2" gives high 0x00010002 and low 0. Parts after the fourth are ignored, and null text leaves
// both outputs untouched.
bool ParseVersion(const wchar_t* text, uint32_t* high, uint32_t* low) {
    if (!text) return false;
    uint32_t part[4] = {0, 0, 0, 0};
    const wchar_t* p = text;
    for (int i = 0; i < 4 && p; ++i) {
        part[i] = (uint32_t)_wtoi(p) & 0xFFFF;
        p = wcschr(p, L'.');
        if (p) ++p;
    }
    *high = part[0] << 16 | part[1];
    *low = part[2] << 16 | part[3];
    return true;
}

// "1.10" is newer than "1.9", since 0x0001000A exceeds 0x00010009. Null text compares as 0.0.0.0.
int CompareVersions(const wchar_t* a, const wchar_t* b) {
    uint32_t ah = 0, al = 0, bh = 0, bl = 0;
    ParseVersion(a, &ah, &al);
    ParseVersion(b, &bh, &bl);
    if (ah != bh) return ah < bh ? -1 : 1;
    if (al != bl) return al < bl ? -1 : 1;
    return 0;
}
