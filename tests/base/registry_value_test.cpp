// The registry read both ways: with RegGetValueW (Wine has it) and the road
// of XP, which lacks it (forced by the seam). Both must give the same answer
// for every kind of value the test writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "registry_value.h"
#include "support/test_support.h"
#include "test_seams.h"

namespace {

// Writes values into a throwaway key under HKLM, reads them back through ReadRegistryString32 and
// compares status, text and size on both roads. TestKey owns that key in the 32-bit and the 64-bit
// view; the tests fill it through Set and SetText before they read. The road is chosen by a flag
// in the shared seam state, so it must be set before a read and reset afterwards. Creating the key
// needs write access to HKLM, without which the tests stop at their ok() check.
const wchar_t kParent[] = L"SOFTWARE";

// The test's key in both views of HKLM, a name of its own for each test
// process (tests run side by side), removed from both views at the end.
class TestKey {
public:
    TestKey() : name_(L"ZeqRegistryReadTest" + std::to_wstring(GetCurrentProcessId())) {
        path_ = std::wstring(kParent) + L"\\" + name_;
        // Process ids are reused, so a run that died may have left a key of this name;
        // RegCreateKeyExW would open it with its old values still inside.
        Remove();
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                            view == KEY_WOW64_32KEY ? &key32_ : &key64_, nullptr);
    }
    ~TestKey() {
        if (key32_) RegCloseKey(key32_);
        if (key64_) RegCloseKey(key64_);
        Remove();
    }
    // A constructor returns no error, so a key that could not be created shows up here as a null
    // handle. Tests assert this first, because Set checks neither the handle nor the result of the
    // write.
    bool ok() const { return key32_ && key64_; }
    const wchar_t* path() const { return path_.c_str(); }
    void Set(REGSAM view, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        RegSetValueExW(view == KEY_WOW64_32KEY ? key32_ : key64_, name, 0, type, static_cast<const BYTE*>(data),
                       bytes);
    }
    // With terminated false the closing NUL is left out of the stored size: "C:\Zeq" then takes 12
    // bytes instead of 14.
    void SetText(REGSAM view, const wchar_t* name, DWORD type, const std::wstring& text, bool terminated = true) {
        Set(view, name, type, text.c_str(), (DWORD)((text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)));
    }

private:
    void Remove() {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY parent;
            // SHDeleteKeyW takes no view flag, so the view is settled by how the parent is opened.
            // A key that is not there is no error: the constructor calls this before creating it.
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kParent, 0, KEY_ALL_ACCESS | view, &parent) == ERROR_SUCCESS) {
                SHDeleteKeyW(parent, name_.c_str());
                RegCloseKey(parent);
            }
        }
    }
    std::wstring name_, path_;
    HKEY key32_ = nullptr, key64_ = nullptr;
};

// The text stays empty unless rc is ERROR_SUCCESS, so failing rows can expect L"" whatever the
// buffer holds.
struct Answer {
    LSTATUS rc;
    std::wstring text;
};

// The size is given in characters, room for the NUL included, and passed on in bytes. Filling the
// buffer with '#' makes a missing terminator visible as extra characters in the text.
Answer Read(const wchar_t* subKey, const wchar_t* name, DWORD chars) {
    std::wstring buffer(chars, L'#');
    DWORD bytes = chars * sizeof(wchar_t);
    Answer a{ReadRegistryString32(HKEY_LOCAL_MACHINE, subKey, name, &buffer[0], &bytes), L""};
    if (a.rc == ERROR_SUCCESS) a.text = buffer.c_str();
    return a;
}

std::wstring Expanded(const wchar_t* text) {
    wchar_t out[1024] = {};
    ExpandEnvironmentStringsW(text, out, 1024);
    return out;
}

TEST(RegistryRead, XpRoadAnswersAsRegGetValueDoes) {
    TestKey key;
    ASSERT_TRUE(key.ok());
    const wchar_t* keyPath = key.path();
    const std::wstring missingKey = std::wstring(keyPath) + L"\\Missing";
    const std::wstring installed = L"C:\\Program Files (x86)\\Zeq 安全";
    key.SetText(KEY_WOW64_32KEY, L"Path", REG_SZ, installed);
    key.SetText(KEY_WOW64_32KEY, L"Unterminated", REG_SZ, L"C:\\Zeq", false);
    key.SetText(KEY_WOW64_32KEY, L"Expandable", REG_EXPAND_SZ, L"%SystemRoot%\\Zeq");
    key.SetText(KEY_WOW64_32KEY, L"Empty", REG_SZ, L"");
    // With its NUL this needs 301 characters: a buffer of 261 is too small, one of 301 fits
    // exactly.
    key.SetText(KEY_WOW64_32KEY, L"Long", REG_SZ, std::wstring(300, L'x'));
    DWORD word = 7;
    key.Set(KEY_WOW64_32KEY, L"Word", REG_DWORD, &word, sizeof word);
    // The 64-bit view holds values of its own: the read is of the 32-bit one.
    key.SetText(KEY_WOW64_64KEY, L"Path", REG_SZ, L"D:\\64-bit view");
    key.SetText(KEY_WOW64_64KEY, L"Only64", REG_SZ, L"D:\\64-bit view");

    struct {
        const wchar_t* subKey;
        const wchar_t* name;
        DWORD chars;  // the caller's buffer
        LSTATUS rc;
        std::wstring text;
    } cases[] = {
        {keyPath, L"Path", 261, ERROR_SUCCESS, installed},
        {keyPath, L"Unterminated", 261, ERROR_SUCCESS, L"C:\\Zeq"},
        {keyPath, L"Expandable", 261, ERROR_SUCCESS, Expanded(L"%SystemRoot%\\Zeq")},
        {keyPath, L"Empty", 261, ERROR_SUCCESS, L""},
        {keyPath, L"Long", 261, ERROR_MORE_DATA, L""},
        {keyPath, L"Long", 301, ERROR_SUCCESS, std::wstring(300, L'x')},
        {keyPath, L"Word", 261, ERROR_UNSUPPORTED_TYPE, L""},
        {keyPath, L"Missing", 261, ERROR_FILE_NOT_FOUND, L""},
        {keyPath, L"Only64", 261, ERROR_FILE_NOT_FOUND, L""},
        {missingKey.c_str(), L"Path", 261, ERROR_FILE_NOT_FOUND, L""},
    };
    ASSERT_NE(installed, Expanded(L"%SystemRoot%\\Zeq"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::WideToUtf8(c.name) + " in " + std::to_string(c.chars) + " chars");
        // Clears the flag and the counter left by the previous row. The counts of 0 and then 1
        // prove that each read took the road it was meant to; otherwise one road could be compared
        // with itself.
        seam::Reset();
        Answer modern = Read(c.subKey, c.name, c.chars);
        EXPECT_EQ(0, seam::Get().registryReadsAsXp);
        seam::Get().registryReadAsXp = true;
        Answer xp = Read(c.subKey, c.name, c.chars);
        EXPECT_EQ(1, seam::Get().registryReadsAsXp);
        EXPECT_EQ(c.rc, modern.rc);
        EXPECT_EQ(c.rc, xp.rc);
        EXPECT_EQ(testsupport::WideToUtf8(c.text), testsupport::WideToUtf8(modern.text));
        EXPECT_EQ(testsupport::WideToUtf8(c.text), testsupport::WideToUtf8(xp.text));
    }
    seam::Reset();
}

// The size the caller learns is enough for the string and its NUL, on
// both roads, whether the buffer was too small or absent.
TEST(RegistryRead, SizeAskedForFitsTheString) {
    TestKey key;
    ASSERT_TRUE(key.ok());
    const std::wstring text(300, L'y');
    key.SetText(KEY_WOW64_32KEY, L"Long", REG_SZ, text);
    for (bool xp : {false, true}) {
        SCOPED_TRACE(xp ? "xp road" : "RegGetValueW");
        seam::Reset();
        seam::Get().registryReadAsXp = xp;
        wchar_t small[10];
        DWORD bytes = sizeof small;
        // The buffer holds 20 bytes, while the string and its NUL need 602.
        EXPECT_EQ(ERROR_MORE_DATA, ReadRegistryString32(HKEY_LOCAL_MACHINE, key.path(), L"Long", small, &bytes));
        EXPECT_GE(bytes, (text.size() + 1) * sizeof(wchar_t));
        bytes = 0;
        EXPECT_EQ(ERROR_SUCCESS, ReadRegistryString32(HKEY_LOCAL_MACHINE, key.path(), L"Long", nullptr, &bytes));
        EXPECT_GE(bytes, (text.size() + 1) * sizeof(wchar_t));
        // Allocates just what the size query reported, so the last read succeeds only if that size
        // was really enough.
        std::wstring buffer(bytes / sizeof(wchar_t), L'#');
        EXPECT_EQ(ERROR_SUCCESS, ReadRegistryString32(HKEY_LOCAL_MACHINE, key.path(), L"Long", &buffer[0], &bytes));
        EXPECT_EQ(text, std::wstring(buffer.c_str()));
    }
    seam::Reset();
}

}  // namespace
