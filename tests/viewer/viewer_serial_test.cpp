// Viewer runs that change settings every viewer in the prefix would see:
// the Windows version Wine tells programs named Covenview.exe, and the
// user's Compatibility Assistant key. They never run beside other tests.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "support/test_support.h"
#include "viewer/viewer_run.h"

namespace {

using namespace viewertest;

const wchar_t kPersisted[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted";

// Windows 8.1, and only 8.1, gets the larger text style and inset. XP
// starts the viewer too.
TEST(ViewerVersion, TextStyleFollowsTheWindowsVersion) {
    struct {
        const wchar_t* version;
        const char* style;
    } cases[] = {
#ifdef _WIN64
        {L"winxp64", "text10gray33"},
#else
        {L"winxp", "text10gray33"},
#endif
        {L"win7", "text10gray33"}, {L"win81", "text13gray33"}, {L"win10", "text10gray33"}};
    ViewerFolder folder;
    ASSERT_TRUE(testsupport::WriteTextFile(folder.File(L"licence.rtf"), "第一条\r\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.version));
        testsupport::WineVersionFor version(L"Covenview.exe", c.version);
        ViewerRun run(folder, ViewerRun::InstallerArgs(folder.File(L"licence.rtf"), L"软件许可协议"));
        HWND h = run.WaitForWindow();
        ASSERT_NE(nullptr, h);
        ElementLine content = FindElement(DumpTree(h), 1072);
        ASSERT_TRUE(content.found());
        EXPECT_EQ(c.style, content.Field("theme"));
        EXPECT_EQ("第一条\\r\\n", content.Field("text"));
        if (wcscmp(c.version, L"win81") == 0) SaveScreenshot(h, L"viewer-win81");
        PostMessageW(h, WM_CLOSE, 0, 0);
        ExpectEndsWithZero(run);
    }
}

DWORD PersistedValue(const std::wstring& name, bool* present) {
    DWORD value = 0, size = sizeof value, type = 0;
    *present = false;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersisted, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return value;
    *present = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD;
    RegCloseKey(key);
    return value;
}

bool KeyExists(const wchar_t* path) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The viewer tells the Compatibility Assistant it is dealt with, under its
// own full path, but only when the user's key exists.
TEST(ViewerCompat, PersistedValueOnlyInAnExistingKey) {
    SHDeleteKeyW(HKEY_CURRENT_USER, kPersisted);
    RegDeleteKeyW(HKEY_CURRENT_USER, kPersisted);
    ASSERT_FALSE(KeyExists(kPersisted));
    {
        ViewerFolder folder;
        ViewerRun run(folder, L"");
        HWND h = run.WaitForWindow();
        ASSERT_NE(nullptr, h);
        PostMessageW(h, WM_CLOSE, 0, 0);
        EXPECT_TRUE(run.Wait(testsupport::kHangGuardMs).finished);
        EXPECT_FALSE(KeyExists(kPersisted));
    }
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kPersisted, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &k, nullptr));
    RegCloseKey(k);
    ViewerFolder folder;
    ViewerRun run(folder, L"");
    HWND h = run.WaitForWindow();
    ASSERT_NE(nullptr, h);
    bool present = false;
    EXPECT_EQ(1u, PersistedValue(folder.exe(), &present));
    EXPECT_TRUE(present);
    PostMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_TRUE(run.Wait(testsupport::kHangGuardMs).finished);
    SHDeleteKeyW(HKEY_CURRENT_USER, kPersisted);
    RegDeleteKeyW(HKEY_CURRENT_USER, kPersisted);
}

}  // namespace
