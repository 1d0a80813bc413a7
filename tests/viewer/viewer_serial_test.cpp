// Viewer runs that change settings every viewer in the prefix would see:
// the Windows version Wine tells programs named Covenview.exe, and the
// user's Compatibility Assistant key. They hold the viewer's keys
// (viewer-keys), as every test that starts the viewer does.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <string>
#include <utility>
#include <vector>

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

// A user's key as a test found it, values and subkeys, put back when the
// test ends however it ends: gone again when it was not there.
class SavedUserKey {
public:
    explicit SavedUserKey(const wchar_t* path) : path_(path) {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
        existed_ = true;
        Read(key, &tree_);
        RegCloseKey(key);
    }
    ~SavedUserKey() {
        SHDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
        if (existed_) Write(HKEY_CURRENT_USER, path_, tree_);
    }
    SavedUserKey(const SavedUserKey&) = delete;
    SavedUserKey& operator=(const SavedUserKey&) = delete;

private:
    struct Value {
        std::wstring name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    struct Tree {
        std::vector<Value> values;
        std::vector<std::pair<std::wstring, Tree>> children;
    };
    static void Read(HKEY key, Tree* tree) {
        DWORD longestName = 0, longestData = 0, longestChild = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longestChild, nullptr, nullptr, &longestName,
                         &longestData, nullptr, nullptr);
        for (DWORD i = 0;; ++i) {
            Value v;
            std::vector<wchar_t> name(longestName + 1);
            DWORD nameLength = DWORD(name.size()), size = longestData;
            v.data.resize(size);
            if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &v.type, v.data.data(), &size) !=
                ERROR_SUCCESS)
                break;
            v.name.assign(name.data(), nameLength);
            v.data.resize(size);
            tree->values.push_back(std::move(v));
        }
        for (DWORD i = 0;; ++i) {
            std::vector<wchar_t> name(longestChild + 1);
            DWORD nameLength = DWORD(name.size());
            if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            HKEY child;
            tree->children.emplace_back(std::wstring(name.data(), nameLength), Tree{});
            if (RegOpenKeyExW(key, tree->children.back().first.c_str(), 0, KEY_READ, &child) == ERROR_SUCCESS) {
                Read(child, &tree->children.back().second);
                RegCloseKey(child);
            }
        }
    }
    static void Write(HKEY parent, const std::wstring& path, const Tree& tree) {
        HKEY key;
        if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        for (const Value& v : tree.values)
            RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(), DWORD(v.data.size()));
        for (const auto& child : tree.children) Write(key, child.first, child.second);
        RegCloseKey(key);
    }

    std::wstring path_;
    bool existed_ = false;
    Tree tree_;
};

// The viewer tells the Compatibility Assistant it is dealt with, under its
// own full path, but only when the user's key exists.
TEST(ViewerCompat, PersistedValueOnlyInAnExistingKey) {
    SavedUserKey saved(kPersisted);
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
}

}  // namespace
