// Puts back, at the end of a test, the HKLM values (32-bit view) and keys
// that the test changes: a value as it was found, or gone again; a key
// that did not exist, deleted with whatever was put in it.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace consoletest {

class RegGuard {
public:
    RegGuard() = default;
    ~RegGuard() {
        for (auto it = values_.rbegin(); it != values_.rend(); ++it) it->Restore();
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
            RegDeleteTreeIn(it->c_str());
    }
    RegGuard(const RegGuard&) = delete;
    RegGuard& operator=(const RegGuard&) = delete;

    // Call before the first write below the key or to the value.
    void Key(const wchar_t* subKey) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS)
            RegCloseKey(key);
        else
            keys_.push_back(subKey);
    }
    void Value(const wchar_t* subKey, const wchar_t* name) {
        Key(subKey);
        Saved s;
        s.subKey = subKey;
        s.name = name;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
            DWORD size = 0;
            if (RegQueryValueExW(key, name, nullptr, &s.type, nullptr, &size) == ERROR_SUCCESS) {
                s.data.resize(size);
                s.existed = RegQueryValueExW(key, name, nullptr, &s.type, s.data.data(), &size) == ERROR_SUCCESS;
            }
            RegCloseKey(key);
        }
        values_.push_back(s);
    }

    static void Delete(const wchar_t* subKey, const wchar_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
            return;
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
    // The product's own writes (a DWORD such as "ProxyType"), made where
    // the client looks.
    static bool SetDword(const wchar_t* subKey, const wchar_t* name, DWORD value) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return false;
        LSTATUS rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
    }

private:
    struct Saved {
        std::wstring subKey, name;
        bool existed = false;
        DWORD type = 0;
        std::vector<BYTE> data;
        void Restore() const {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) !=
                ERROR_SUCCESS)
                return;
            if (existed)
                RegSetValueExW(key, name.c_str(), 0, type, data.data(), DWORD(data.size()));
            else
                RegDeleteValueW(key, name.c_str());
            RegCloseKey(key);
        }
    };
    static void RegDeleteTreeIn(const wchar_t* subKey) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
            return;
        for (;;) {
            wchar_t child[256];
            DWORD n = 256;
            if (RegEnumKeyExW(key, 0, child, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            RegDeleteTreeIn((std::wstring(subKey) + L"\\" + child).c_str());
        }
        RegCloseKey(key);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subKey, KEY_WOW64_32KEY, 0);
    }
    std::vector<Saved> values_;
    std::vector<std::wstring> keys_;
};

}  // namespace consoletest
