// These tests change the user's TMP value, which every process started
// meanwhile would inherit: they run alone.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include "startup.h"
#include "support/test_support.h"
#include "test_seams.h"

namespace {

using testsupport::ScratchDir;

std::wstring ShellFolder(int csidl) {
    wchar_t p[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, p, csidl, FALSE);
    return p;
}

TEST(TempFolder, RepairTargetByWindowsVersion) {
    const std::wstring appData = ShellFolder(CSIDL_APPDATA);
    const std::wstring profile = ShellFolder(CSIDL_PROFILE);
    ASSERT_FALSE(appData.empty());
    struct {
        bool known;
        DWORD major, minor;
        std::wstring folder;
    } cases[] = {
        {true, 10, 0, L"C:\\Temp"},
        {true, 6, 4, L"C:\\Temp"},
        {true, 6, 3, appData + L"\\Local\\Temp"},
        {true, 6, 1, appData + L"\\Local\\Temp"},
        {true, 6, 0, appData + L"\\Local\\Temp"},
        {true, 5, 1, profile + L"\\Local Settings\\Temp"},
        {true, 5, 2, L"C:\\Temp"},
        {true, 5, 0, L"C:\\Temp"},
        {false, 0, 0, L"C:\\Temp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TempFolderForVersion(c.known, c.major, c.minor), c.folder) << c.major << "." << c.minor;
}

class SavedUserTmp {
public:
    SavedUserTmp() {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            wchar_t buf[1024] = {};
            DWORD size = sizeof buf - sizeof(wchar_t);
            had_ = RegQueryValueExW(key, L"TMP", nullptr, &type_, (BYTE*)buf, &size) == ERROR_SUCCESS;
            value_ = buf;
            RegCloseKey(key);
        }
        wchar_t env[1024] = {};
        GetEnvironmentVariableW(L"TMP", env, 1024);
        envTmp_ = env;
        GetEnvironmentVariableW(L"TEMP", env, 1024);
        envTemp_ = env;
    }
    ~SavedUserTmp() {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            if (had_)
                RegSetValueExW(key, L"TMP", 0, type_, (const BYTE*)value_.c_str(),
                               DWORD((value_.size() + 1) * sizeof(wchar_t)));
            else
                RegDeleteValueW(key, L"TMP");
            RegCloseKey(key);
        }
        SetEnvironmentVariableW(L"TMP", envTmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", envTemp_.c_str());
    }

private:
    bool had_ = false;
    DWORD type_ = REG_SZ;
    std::wstring value_, envTmp_, envTemp_;
};

std::wstring UserTmpValue(DWORD* type) {
    HKEY key;
    wchar_t buf[1024] = {};
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = sizeof buf - sizeof(wchar_t);
        RegQueryValueExW(key, L"TMP", nullptr, type, (BYTE*)buf, &size);
        RegCloseKey(key);
    }
    return buf;
}

TEST(TempFolder, RepairOnWindows10SetsCTempForProcessAndUser) {
    SavedUserTmp saved;
    seam::Get().osMajor = 10;
    seam::Get().osMinor = 0;
    ASSERT_TRUE(RepairTempFolder());
    wchar_t env[1024] = {};
    GetEnvironmentVariableW(L"TMP", env, 1024);
    EXPECT_STREQ(env, L"C:\\Temp");
    DWORD type = 0;
    EXPECT_EQ(UserTmpValue(&type), L"C:\\Temp");
    EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
}

TEST(TempFolder, RepairOnWindows7UsesRoamingAppData) {
    SavedUserTmp saved;
    seam::Get().osMajor = 6;
    seam::Get().osMinor = 1;
    ASSERT_TRUE(RepairTempFolder());
    DWORD type = 0;
    EXPECT_EQ(UserTmpValue(&type), ShellFolder(CSIDL_APPDATA) + L"\\Local\\Temp");
}

TEST(TempFolder, EnsureRepairsAndCreatesAMissingFolder) {
    SavedUserTmp saved;
    ScratchDir dir;
    std::wstring missing = dir.File(L"gone");
    SetEnvironmentVariableW(L"TMP", missing.c_str());
    SetEnvironmentVariableW(L"TEMP", missing.c_str());
    seam::Get().osMajor = 6;
    seam::Get().osMinor = 2;
    std::wstring expected = ShellFolder(CSIDL_APPDATA) + L"\\Local\\Temp";
    std::wstring got;
    ASSERT_TRUE(EnsureTempFolder(&got));
    EXPECT_EQ(got, expected + L"\\");
    EXPECT_TRUE(testsupport::Exists(expected));

    // an existing folder is returned as it is, with no repair
    SetEnvironmentVariableW(L"TMP", dir.path().c_str());
    ASSERT_TRUE(EnsureTempFolder(&got));
    EXPECT_EQ(got, dir.path() + L"\\");
}

}  // namespace
