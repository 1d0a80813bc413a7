/*
 * Takes the title and document path from the command line into globals and serves later requests
 * from them, so ParseCommandLine has to run before GetTitle and LoadContentText, which give empty
 * strings until then. The remaining functions are process-wide helpers for folders, the Windows
 * version, a per-user registry mark and DPI awareness. Failures show up as an empty string or
 * false, or are passed over, so start-up can go on.
 */
#include "viewer_startup.h"

#include <io.h>
#include <shlwapi.h>
#include <shellapi.h>
#include <wctype.h>

#include <cstdio>
#include <memory>
#include <new>

#include "os_version.h"
#include "paths.h"
#include "test_seams.h"
#include "text_convert.h"

std::wstring g_strTitle;
std::wstring g_strContentPath;
CDpiAwareness g_dpiAwareness;

std::wstring GetTitle() { return g_strTitle; }

namespace {

const wchar_t kTitleSwitch[] = L"/Title=";
const wchar_t kContentSwitch[] = L"/Content=";

// The second loop stops at the end the first one found, so a string of blanks alone becomes empty.
std::wstring TrimBlanks(const std::wstring& s) {
    size_t begin = 0, end = s.size();
    while (end > begin && iswspace(s[end - 1])) --end;
    while (begin < end && iswspace(s[begin])) ++begin;
    return s.substr(begin, end - begin);
}

// The name matches as a prefix in any letter case, and the target is written only on a match. A
// bare "/title=" counts as a match and sets an empty value.
bool TakeSwitch(const std::wstring& element, const wchar_t* name, std::wstring* target) {
    size_t length = wcslen(name);
    if (element.size() < length || _wcsnicmp(element.c_str(), name, length) != 0) return false;
    *target = TrimSwitchValue(element.substr(length));
    return true;
}

}  // namespace

// Blanks inside the quotes survive, because the quotes go last: a value of blank, quote, " a ",
// quote gives " a ". Runs of quotes at either end are removed whole.
std::wstring TrimSwitchValue(const std::wstring& value) {
    std::wstring s = TrimBlanks(value);
    size_t begin = 0, end = s.size();
    while (end > begin && s[end - 1] == L'"') --end;
    while (begin < end && s[begin] == L'"') ++begin;
    return s.substr(begin, end - begin);
}

void ParseCommandLine(const wchar_t* commandLine) {
    // The line carries no program path, and the split reads its first
    // element by the program-name rules (which end it at the first blank
    // even inside quotes). A stand-in name in front lets every switch be
    // read by the ordinary argument rules.
    std::wstring line = L"Covenview.exe ";
    if (commandLine) line += commandLine;
    int count = 0;
    LPWSTR* elements = CommandLineToArgvW(line.c_str(), &count);
    if (!elements) return;
    for (int i = 1; i < count; ++i) {
        std::wstring element = TrimBlanks(elements[i]);
        if (!TakeSwitch(element, kTitleSwitch, &g_strTitle)) TakeSwitch(element, kContentSwitch, &g_strContentPath);
    }
    // The array and its strings are one block, freed by this single call.
    LocalFree(elements);
}

// The std::string argument selects the other overload, so this does not call itself. Null gives an
// empty string.
std::wstring Utf8ToWide(const char* text) { return text ? ::Utf8ToWide(std::string(text)) : std::wstring(); }

std::wstring LoadContentText() {
    if (g_strContentPath.empty() || !PathFileExistsW(g_strContentPath.c_str())) return {};
    // Binary mode keeps the bytes read comparable with the measured length: no line-end
    // translation and no stop at Ctrl+Z.
    FILE* file = _wfopen(g_strContentPath.c_str(), L"rb");
    if (!file) return {};
    long length = _filelength(_fileno(file));
    // Covers both an empty file and the -1 of a failed measurement.
    if (length <= 0) {
        fclose(file);
        return {};
    }
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().contentMeasured) seam::Get().contentMeasured(g_strContentPath);
#endif
    // A file too large for memory gives an empty document instead of an exception.
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[(size_t)length]);
    if (!bytes) {
        fclose(file);
        return {};
    }
    // The file may grow or shrink meanwhile: what was read within the
    // measured size is the document, up to its first NUL.
    const size_t read = fread(bytes.get(), 1, (size_t)length, file);
    fclose(file);
    // Only the bytes read are copied, as the rest of the buffer is uninitialised. With 10
    // measured, 6 read and a NUL at index 4, the text is 4 bytes.
    std::string text(bytes.get(), read);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return ::Utf8ToWide(text);
}

std::wstring GetExeDirectory() {
    wchar_t path[520] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, 520);
    // A full buffer means the path was cut.
    if (length < 1 || length >= 520) return {};
    // C:\App\viewer.exe becomes C:\App, without a trailing backslash, so callers add their own.
    PathRemoveFileSpecW(path);
    return path;
}

bool CreateDirectoryRecursive(const wchar_t* path) {
    if (!path || !*path) return false;
    // An existing path or a root counts as done, and the tree creation is not asked.
    if (PathFileExistsW(path) || PathIsRootW(path)) return true;
    return CreateFolderTree(path) == ERROR_SUCCESS;
}

bool IsWin81OrLater() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetOSVersionCheck()->GetVersionInfo(&version)) return false;
    // Accepts 6.3 and 10.0 but not 6.2; a failed query has already answered false.
    return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion > 2);
}

void MarkCompatAssistantPersisted() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                      0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    wchar_t path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length equal to MAX_PATH means a cut path, which would name the wrong program, so nothing
    // is written.
    if (length >= 1 && length < MAX_PATH) {
        DWORD one = 1;
        RegSetValueExW(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    }
    RegCloseKey(key);
}

// Both calls ask for system awareness, so the second does not contradict the first; before 8.1 it
// is the only one. Either is skipped when its entry point is not found.
void CDpiAwareness::Enable() {
    if (IsWin81OrLater()) {
        wchar_t shcore[MAX_PATH * 2] = {};
        UINT length = GetSystemDirectoryW(shcore, MAX_PATH);
        if (length > 0 && length < MAX_PATH && PathAppendW(shcore, L"Shcore.dll") && PathFileExistsW(shcore)) {
            // The full system path: a bare name would look beside the program first.
            if (HMODULE module = LoadLibraryW(shcore)) {
                // The module is never freed, because the stored pointer must stay callable.
                setProcessDpiAwareness = reinterpret_cast<SetProcessDpiAwarenessFn>(
                    reinterpret_cast<void*>(GetProcAddress(module, "SetProcessDpiAwareness")));
                if (setProcessDpiAwareness) setProcessDpiAwareness(1 /* PROCESS_SYSTEM_DPI_AWARE */);
            }
        }
    }
    if (HMODULE user32 = GetModuleHandleW(L"User32.dll")) {
        setProcessDPIAware =
            reinterpret_cast<SetProcessDPIAwareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
        if (setProcessDPIAware) setProcessDPIAware();
    }
}

// Belongs before the first window is created, since Windows expects the awareness to be settled by
// then.
void EnableDpiAwareness() { g_dpiAwareness.Enable(); }
