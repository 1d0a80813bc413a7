#include "registry_value.h"

#include <string>
#include <vector>

#include "test_seams.h"

namespace {

// The headers hide RegGetValueW's flags below Vista.
constexpr DWORD kRestrictToString = 0x00000002;  // RRF_RT_REG_SZ
constexpr DWORD kSubKey32BitView = 0x00020000;   // RRF_SUBKEY_WOW6432KEY

using RegGetValueFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);

RegGetValueFn FindRegGetValue() {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    return advapi ? reinterpret_cast<RegGetValueFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "RegGetValueW")))
                  : nullptr;
}

// The value as text up to its first NUL, expanded when it is REG_EXPAND_SZ.
LSTATUS QueryString(HKEY key, const wchar_t* name, std::wstring* text) {
    std::vector<BYTE> raw(256);
    DWORD type = 0;
    LSTATUS rc;
    for (;;) {
        DWORD size = (DWORD)raw.size();
        rc = RegQueryValueExW(key, name, nullptr, &type, raw.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // The value can grow between the two calls: ask again.
            raw.resize((size_t)size + sizeof(wchar_t));
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        raw.resize(size);
        break;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    // Stored strings need not end in a NUL, nor have an even length.
    const wchar_t* chars = reinterpret_cast<const wchar_t*>(raw.data());
    size_t count = raw.size() / sizeof(wchar_t);
    size_t length = 0;
    while (length < count && chars[length]) ++length;
    text->assign(chars, length);
    if (type != REG_EXPAND_SZ) return ERROR_SUCCESS;
    std::wstring expanded;
    for (DWORD room = (DWORD)text->size() + 64;;) {
        expanded.assign(room, L'\0');
        DWORD got = ExpandEnvironmentStringsW(text->c_str(), &expanded[0], room);
        if (got == 0) return GetLastError() ? (LSTATUS)GetLastError() : ERROR_INVALID_DATA;
        // The count includes the NUL; more than the room: the room it needs
        // (the environment can change between the calls, so ask again).
        if (got <= room) {
            expanded.resize(got - 1);
            break;
        }
        room = got;
    }
    *text = expanded;
    return ERROR_SUCCESS;
}

LSTATUS ReadWithoutRegGetValue(HKEY root, const wchar_t* subKey, const wchar_t* name, wchar_t* data, DWORD* bytes) {
    HKEY key = nullptr;
    // KEY_WOW64_32KEY is what RRF_SUBKEY_WOW6432KEY asks for; 32-bit XP ignores it.
    LSTATUS rc = RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key);
    if (rc != ERROR_SUCCESS) return rc;
    std::wstring text;
    rc = QueryString(key, name, &text);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD need = (DWORD)((text.size() + 1) * sizeof(wchar_t));
    if (!data || *bytes < need) {
        *bytes = need;
        return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
    memcpy(data, text.c_str(), need);
    *bytes = need;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS ReadRegistryString32(HKEY root, const wchar_t* subKey, const wchar_t* name, wchar_t* data, DWORD* bytes) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().registryReadAsXp) {
        ++seam::Get().registryReadsAsXp;
        return ReadWithoutRegGetValue(root, subKey, name, data, bytes);
    }
#endif
    if (RegGetValueFn get = FindRegGetValue())
        return get(root, subKey, name, kRestrictToString | kSubKey32BitView, nullptr, data, bytes);
    return ReadWithoutRegGetValue(root, subKey, name, data, bytes);
}
