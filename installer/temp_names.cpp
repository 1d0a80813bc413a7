#include "temp_names.h"

#include <windows.h>
#include <objbase.h>

#include <cwchar>

int MakeGuidString(wchar_t* out) {
    if (!out) return 0;
    GUID g;
    CoCreateGuid(&g);
    swprintf(out, 128, L"{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)g.Data1,
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
             g.Data4[6], g.Data4[7]);
    return 1;
}

std::wstring TempFolderWithSlash() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder(temp);
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

bool MakeUniquePathUnder(const std::wstring& base, bool lastAnyway, std::wstring* out) {
    std::wstring folder = base;
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    std::wstring candidate;
    for (int i = 0; i < 10; ++i) {
        wchar_t guid[128];
        MakeGuidString(guid);
        candidate = folder + guid + L".tmp";
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            *out = candidate;
            return true;
        }
    }
    if (!lastAnyway) return false;
    *out = candidate;
    return true;
}

bool MakeUniqueTempPath(std::wstring* out) { return MakeUniquePathUnder(TempFolderWithSlash(), false, out); }
