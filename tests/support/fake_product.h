// A fake installed product for tests that run against the machine: the
// product's HKLM key in the 32-bit view, gone again after the test, and a
// product folder made of the fixtures this build makes in fixtures/product/.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace fakeproduct {

constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";
constexpr wchar_t kUpdaterKey[] = L"SOFTWARE\\ZovuVadateZeq";

inline std::wstring Fixture(const wchar_t* name) {
    return testsupport::ModuleFolder() + L"\\..\\fixtures\\product\\" + name;
}

// An HKLM key in the 32-bit view that is gone again after the test. No
// handle stays open while the code under test runs.
class TestKey {
public:
    explicit TestKey(const wchar_t* path) : path_(path) {}
    ~TestKey() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), KEY_WOW64_32KEY, 0); }
    bool SetString(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        return Set(name, type, value.c_str(), DWORD((value.size() + 1) * sizeof(wchar_t)));
    }
    bool SetDword(const wchar_t* name, DWORD value) { return Set(name, REG_DWORD, &value, sizeof value); }

private:
    bool Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        bool ok = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    }
    std::wstring path_;
};

enum ProductParts : unsigned {
    kExe = 1,
    kVersionLibs = 2,  // Zeqver.dll and ZeqBase.dll
    kSaasver = 4,
    kSaasverUnsigned = 8,
    kOpentier = 16,
    kEnterprise = 32,  // hipsver.dll and wardmon\Rezarizar.tpi
    kConsumer = 64,    // Vevavevidura.exe
};

inline bool Copy(const wchar_t* fixture, const std::wstring& to) {
    return CopyFileW(Fixture(fixture).c_str(), to.c_str(), FALSE) != FALSE;
}

// A fake installed product in the folder (which is created).
inline void MakeProduct(const std::wstring& folder, unsigned parts) {
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
    std::wstring wardmon = folder + L"\\wardmon";
    ASSERT_TRUE(CreateDirectoryW(wardmon.c_str(), nullptr));
    if (parts & kExe) {
        ASSERT_TRUE(testsupport::WriteTextFile(folder + L"\\Virurir.exe", "product"));
    }
    if (parts & kVersionLibs) {
        ASSERT_TRUE(Copy(L"Zeqver.dll", folder + L"\\Zeqver.dll"));
        ASSERT_TRUE(Copy(L"Plain.dll", folder + L"\\ZeqBase.dll"));
    }
    if (parts & kSaasver) {
        ASSERT_TRUE(Copy(L"saasver.dll", wardmon + L"\\saasver.dll"));
    }
    if (parts & kSaasverUnsigned) {
        ASSERT_TRUE(Copy(L"saasver_unsigned.dll", wardmon + L"\\saasver.dll"));
    }
    if (parts & kOpentier) {
        ASSERT_TRUE(testsupport::WriteTextFile(wardmon + L"\\Opentier.tpi", "tpi"));
    }
    if (parts & kEnterprise) {
        ASSERT_TRUE(Copy(L"Plain.dll", folder + L"\\hipsver.dll"));
        ASSERT_TRUE(Copy(L"Plain.dll", wardmon + L"\\Rezarizar.tpi"));
    }
    if (parts & kConsumer) {
        ASSERT_TRUE(Copy(L"Plain.dll", folder + L"\\Vevavevidura.exe"));
    }
}

}  // namespace fakeproduct
