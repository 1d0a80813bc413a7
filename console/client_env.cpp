/*
 * Gathers what the console client needs to know about the machine and the installed product:
 * registry values, file versions, identifiers, digests, file trust, the failure count and the
 * token refresh. Much of it starts from the product folder, which is read from the registry and
 * then cached; without that folder the paths built on it are empty and are not used. The host
 * module should be recorded before its version is asked for, since the first non-empty answer
 * stays for the life of the process. The base library supplies identifiers, digests and signature
 * checks, and IsTrustedProductFile loads it when it is needed.
 */
#include "client_env.h"

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <random>
#include <vector>

#include "clock.h"
#include "console_config.h"
#include "paths.h"
#include "registry_value.h"
#include "system_dlls.h"
#include "team_log.h"
#include "test_seams.h"
#include "text_convert.h"
#include "trusted_load.h"
#include "zeq_settings.h"
#include "zeqbase_api.h"


namespace {

// Every direct registry call here adds this flag, so 32-bit and 64-bit processes see the same
// 32-bit view of the keys.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// A value made once per process under a three-state guard (0 not made,
// 1 being made, 2 made). A value that came out empty goes back to 0, so
// the next use asks its source again.
class CachedText {
public:
    // make must not ask the same cache again, since it would wait for itself without end. Asking
    // another one is fine: the product version's make goes through the product folder's cache.
    template <class Make>
    std::wstring Get(Make make) {
        for (;;) {
            int expected = 0;
            // Only the thread that moves 0 to 1 runs make. For the others the failed exchange puts
            // the present state into expected, which is tested below.
            if (state_.compare_exchange_strong(expected, 1)) {
                std::wstring made = make();
                if (made.empty()) {
                    state_.store(0);
                } else {
                    // The value is written before state 2 is published and not changed afterwards,
                    // so readers can copy it without a lock.
                    value_ = made;
                    state_.store(2);
                }
                return made;
            }
            if (expected == 2) return value_;
            // Another thread is making the value; the rest of the time slice is given up before
            // looking again.
            Sleep(0);
        }
    }

private:
    std::atomic<int> state_{0};
    std::wstring value_;
};

// While this is null, GetModuleFileNameW answers with the program file of the process.
HMODULE g_hostModule = nullptr;
std::atomic<int> g_levelsUp{1};
std::atomic<DigestFallbackFn> g_digestFallback{nullptr};

// Folder path with its last component removed; empty when none is left.
std::wstring ParentOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A path without a backslash is a bare file name and comes back whole, where ParentOf gives
// nothing.
std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A path under the product folder; empty without a product folder, so
// that no drive-root path ("\ZeqBase.dll") is ever read, loaded or
// started.
std::wstring InProductFolder(const wchar_t* relative) {
    std::wstring folder = GetProductFolder();
    if (folder.empty()) return std::wstring();
    // relative brings its own leading backslash, so "C:\Zeq\" and "\Zeqver.dll" join with just
    // one.
    if (folder.back() == L'\\') folder.pop_back();
    return folder + relative;
}

// The base library's value object of that id: its text, or empty.
std::wstring BaseValue(const GUID& id) {
    auto create = g_ZeqBaseExportFuncs.CreateObject();
    if (!create) return std::wstring();
    zeqbase::IValue* value = nullptr;
    if (FAILED(create(&id, reinterpret_cast<void**>(&value))) || !value) return std::wstring();
    wchar_t buffer[260] = {};
    int rc = value->GetValue(buffer, 260);
    // The text is already in the local buffer, so the object can be released before the result is
    // judged; the release happens on success and failure alike.
    value->Release();
    buffer[259] = 0;
    return rc >= 0 ? std::wstring(buffer) : std::wstring();
}

// The extension after the last ".", upper case; empty without one.
std::wstring UpperExtension(const std::wstring& path) {
    size_t dot = path.find_last_of(L'.');
    size_t slash = path.find_last_of(L'\\');
    // A dot before the last backslash belongs to a folder name: "C:\a.b\file" has no extension.
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
    return UpperCase(path.substr(dot));
}

bool HasVersionResourceKind(const std::wstring& path) {
    const std::wstring ext = UpperExtension(path);
    return ext == L".EXE" || ext == L".TPI" || ext == L".DLL" || ext == L".SYS";
}

// Skin files carry their version in a trailer comment.
bool HasSkinKind(const std::wstring& path) {
    const std::wstring ext = UpperExtension(path);
    return ext == L".UI" || ext == L".UIZ" || ext == L".XML";
}

// The host name is part of the value name, so each console host has a count of its own.
std::wstring FailCountName() { return std::wstring(ConsoleHostWide()) + L"_fail_times"; }

}  // namespace

// ---- registry ----

std::wstring ReadRegString(HKEY root, const wchar_t* subKey, const wchar_t* name) {
    std::vector<wchar_t> data(260);
    for (;;) {
        DWORD bytes = DWORD(data.size() * sizeof(wchar_t));
        LSTATUS rc = ReadRegistryString32(root, subKey, name, data.data(), &bytes);
        if (rc == ERROR_MORE_DATA) {
            // Grown from the size reported, with two characters to spare: 600 bytes give room for
            // 302 characters. The loop reads again, since the value may have changed in between.
            data.resize(bytes / sizeof(wchar_t) + 2);
            continue;
        }
        if (rc != ERROR_SUCCESS) return std::wstring();
        // Registry strings may be stored without a terminator; a zero in the last place ends the
        // text inside the buffer in any case.
        data.back() = 0;
        return std::wstring(data.data());
    }
}

// Takes a REG_QWORD, or a REG_DWORD widened to 64 bits. A missing key, another type or data longer
// than eight bytes gives the fallback.
uint64_t ReadRegQword(HKEY root, const wchar_t* subKey, const wchar_t* name, uint64_t fallback) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | kView, &key) != ERROR_SUCCESS) return fallback;
    unsigned char raw[8] = {};
    DWORD size = sizeof raw, type = 0;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, raw, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return fallback;
    if (type == REG_QWORD && size == 8) {
        uint64_t v;
        memcpy(&v, raw, 8);
        return v;
    }
    if (type == REG_DWORD && size == 4) {
        uint32_t v;
        memcpy(&v, raw, 4);
        return v;
    }
    return fallback;
}

// Stricter than ReadRegQword: only a four-byte REG_DWORD counts. The caller cannot tell a stored
// value equal to the fallback from a missing one.
DWORD ReadRegDword(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD fallback) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | kView, &key) != ERROR_SUCCESS) return fallback;
    DWORD value = 0, size = sizeof value, type = 0;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == 4 ? value : fallback;
}

namespace {
bool WriteRegValue(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data,
                   DWORD size) {
    HKEY key = nullptr;
    // Creates the key where it is missing and opens it otherwise, so the callers need not prepare
    // it.
    if (RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | kView, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS rc = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}
}  // namespace

bool WriteRegString(HKEY root, const wchar_t* subKey, const wchar_t* name, const std::wstring& value) {
    // An empty string is refused, and what was stored before stays. ReadRegString could not tell
    // an empty value from a missing one anyway.
    if (value.empty()) return false;
    // The size is in bytes and includes the terminator: "ab" is stored as 6 bytes.
    return WriteRegValue(root, subKey, name, REG_SZ, value.c_str(), DWORD((value.size() + 1) * sizeof(wchar_t)));
}

bool WriteRegQword(HKEY root, const wchar_t* subKey, const wchar_t* name, uint64_t value) {
    return WriteRegValue(root, subKey, name, REG_QWORD, &value, sizeof value);
}

// ---- host module ----

void RecordHostModule(HMODULE module, int levelsUp) {
    // A null module keeps the one recorded earlier, while the level count is replaced either way.
    if (module) g_hostModule = module;
    g_levelsUp.store(levelsUp);
}

bool HasRecordedHostModule() { return g_hostModule != nullptr; }
int HostLevelsUp() { return g_levelsUp.load(); }

std::wstring HostModuleFile() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(g_hostModule, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return std::wstring();
        // A result as long as the buffer means the path was cut off, so the buffer doubles from
        // 260 characters on. Once it has reached 32768 or more and still does not suffice, the
        // answer is empty.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768) return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring BesideHostModule(const wchar_t* name) {
    std::wstring folder = ParentOf(HostModuleFile());
    // Level 0 means the module's own folder. With level 1, a host at "C:\App\bin\x.dll" leads to
    // "C:\App\" plus name. Climbing past the drive leaves the folder empty, and so the result.
    for (int i = 0; i < HostLevelsUp() && !folder.empty(); ++i) folder = ParentOf(folder);
    if (folder.empty()) return std::wstring();
    return folder + L"\\" + name;
}

// ---- cached values ----

std::wstring GetProductFolder() {
    static CachedText cache;
    // An empty answer is not kept, so a product installed while this process runs is found by a
    // later call.
    return cache.Get([] { return ReadRegString(HKEY_LOCAL_MACHINE, consolereg::kAppPaths, L"Path"); });
}

std::wstring GetModuleVersion() {
    static CachedText cache;
    return cache.Get([] {
        std::wstring v = ReadVersionOf(HostModuleFile(), 520);
        // The size passed to ReadVersionOf limits only versions taken from a skin's trailer, so
        // the length of the others is checked here. Too long a version counts as none, and the
        // cache will ask again.
        if (v.size() >= 520) v.clear();
        return v;
    });
}

namespace {
// The version of a product file; nothing without a product folder.
std::wstring ProductFileVersion(const wchar_t* relative) {
    std::wstring path = InProductFolder(relative);
    std::wstring v = path.empty() ? std::wstring() : ReadVersionOf(path, 260);
    if (v.size() >= 260) v.clear();
    return v;
}
}  // namespace

std::wstring GetProductVersion() {
    static CachedText cache;
    // Once read, the version stays as it is for this process, even when an update replaces the
    // file.
    return cache.Get([] { return ProductFileVersion(L"\\Zeqver.dll"); });
}

std::wstring GetSaasVersion() {
    static CachedText cache;
    return cache.Get([] { return ProductFileVersion(L"\\wardmon\\saasver.dll"); });
}

std::wstring GetBaseMid() {
    static CachedText cache;
    // Empty as long as the base library offers no create function. Since that is not cached, a
    // call after the library was attached can still succeed.
    return cache.Get([] { return BaseValue(zeqbase::CLSID_ValueMid); });
}

std::wstring GetBaseM2() {
    static CachedText cache;
    return cache.Get([] { return BaseValue(zeqbase::CLSID_ValueM2); });
}

std::wstring GetMtoken() { return ReadRegString(HKEY_LOCAL_MACHINE, consolereg::kPcInfo, L"mtoken"); }

std::wstring GetPartnerId() {
    std::wstring id = ReadRegString(HKEY_LOCAL_MACHINE, consolereg::kCoop, L"ipartner");
    // Six characters get "10" put in front, so "123456" becomes "10123456"; any other length
    // passes unchanged.
    return id.size() == 6 ? L"10" + id : id;
}

// The registry is asked first; the ini file counts only when allowIni is set and the registry gave
// nothing. out is written on success alone.
bool ReadUpdateCfgVer(const std::wstring& fileName, std::wstring* out, bool allowIni) {
    if (fileName.empty() || !out) return false;
    std::wstring key = std::wstring(consolereg::kUpdateCfg) + L"\\" + fileName;
    std::wstring v;
    // A key path over 259 characters is not looked up and is treated like a missing record.
    if (key.size() <= 259) v = ReadRegString(HKEY_LOCAL_MACHINE, key.c_str(), L"ver");
    if (v.empty() && allowIni) {
        const std::wstring ini = InProductFolder(L"\\updatecfg.ini");
        wchar_t text[520] = {};
        if (!ini.empty()) GetPrivateProfileStringW(fileName.c_str(), L"ver", L"", text, 520, ini.c_str());
        v = text;
    }
    if (v.empty()) return false;
    *out = v;
    return true;
}

// Tries the registry record, then the comment at the end of the file, and last the record again
// with the ini file allowed. A trailer version must be shorter than size, which leaves room for a
// terminator. A file that cannot be opened ends the search without the ini step.
bool ReadSkinVersion(const std::wstring& path, size_t size, std::wstring* out) {
    if (path.empty() || !out || size == 0) return false;
    const std::wstring name = FileNameOf(path);
    if (ReadUpdateCfgVer(name, out)) return true;

    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The trailer comment is looked for in the last 256 bytes only.
    LARGE_INTEGER back;
    back.QuadPart = -256;
    // For a file under 256 bytes this seek fails and leaves the position at the start, so the
    // whole file is read, which is just what is wanted.
    SetFilePointerEx(file, back, nullptr, FILE_END);
    std::vector<wchar_t> tail(1024 + 1, 0);
    DWORD read = 0;
    const BOOL ok = ReadFile(file, tail.data(), 2048, &read, nullptr);
    CloseHandle(file);

    static const wchar_t kMarker[] = L"<!--Zeqskin ver=\"";
    const size_t markerLength = wcslen(kMarker);
    const size_t chars = read / sizeof(wchar_t);
    // The limit of 256 also turns away a larger file whose seek failed: its text would come from
    // the beginning, not the end.
    if (ok && read <= 256 && chars >= markerLength) {
        const std::wstring text(tail.data(), chars);
        // With several markers in the tail the last one decides.
        const size_t at = text.rfind(kMarker);
        if (at != std::wstring::npos) {
            const size_t start = at + markerLength;
            const size_t quote = text.find(L'"', start);
            if (quote != std::wstring::npos && quote - start < size) {
                *out = text.substr(start, quote - start);
                return true;
            }
        }
    }
    return ReadUpdateCfgVer(name, out, true);
}

std::wstring ReadFileVersionResource(const std::wstring& path) {
    DWORD handle = 0;
    DWORD size = sysdll::GetFileVersionInfoSizeW(path.c_str(), &handle);
    // No version resource, or one above 16383 bytes, gives no version.
    if (size < 1 || size > 16383) return std::wstring();
    std::vector<unsigned char> block(size);
    if (!sysdll::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::wstring();
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // info points into block and needs no freeing, but is valid only as long as block lives.
    if (!sysdll::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
        return std::wstring();
    wchar_t text[64];
    // Each half is one number: 0x000A0002 and 0x00000411 give "10.2.0.1041".
    swprintf(text, 64, L"%hu.%hu.%hu.%hu", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    return text;
}

std::wstring ReadVersionOf(const std::wstring& path, size_t size) {
    if (path.empty()) return std::wstring();
    std::wstring v;
    // The updater's record wins: it is what the product says it runs.
    if (ReadUpdateCfgVer(FileNameOf(path), &v)) return v;
    // For these extensions the resource is the last word, even when it gives nothing. Extensions
    // of neither kind end in an empty version.
    if (HasVersionResourceKind(path)) return ReadFileVersionResource(path);
    if (HasSkinKind(path) && ReadSkinVersion(path, size, &v)) return v;
    return std::wstring();
}

// ---- digests and the base library ----

void SetDigestFallback(DigestFallbackFn fallback) { g_digestFallback.store(fallback); }

std::string DigestHex(const void* data, size_t length) {
    // When the library creates a digest object, its answer is final, and a failure gives an empty
    // string. The fallback is used only where no such object can be had.
    if (auto create = g_ZeqBaseExportFuncs.CreateObject()) {
        zeqbase::IDigest* digest = nullptr;
        if (SUCCEEDED(create(&zeqbase::CLSID_Digest, reinterpret_cast<void**>(&digest))) && digest) {
            unsigned char out[16] = {};
            uint32_t outLength = 16;
            int rc = digest->DigestData(data, uint32_t(length), 1, 0, out, &outLength);
            digest->Release();
            // Anything but the full 16 bytes is treated as a failure, so a shortened digest is not
            // passed on.
            if (rc >= 0 && outLength == 16) return HexLower(out, sizeof out);
            return std::string();
        }
    }
    DigestFallbackFn fallback = g_digestFallback.load();
    return fallback ? fallback(data, length) : std::string();
}

// The first call decides for the whole process. An empty path or a failed load uses up the one
// attempt, and later calls do nothing, whatever path they bring; callers therefore check the path
// beforehand.
void LoadBaseLibraryOnce(const std::wstring& path) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (path.empty()) return;
        HMODULE module = SafeLoadLibrary(path.c_str());
        if (module) g_ZeqBaseExportFuncs.AttachLoaded(module);
    });
}

bool IsTrustedProductFile(const std::wstring& path) {
    if (path.empty()) return false;
    std::wstring folder = GetProductFolder();
    if (!folder.empty() && folder.size() < 260) {
        if (folder.back() != L'\\') folder += L'\\';
        // Lying under the product folder is not enough by itself: the signature check is skipped
        // only while this process is also self-protected.
        if (IsPathAtOrUnder(path, folder) && IsCurrentProcessSelfProtected()) return true;
    }
    if (!g_ZeqBaseExportFuncs.Module()) {
        // The library is loaded on demand only in a process that has recorded its host module;
        // elsewhere the file is simply not trusted.
        if (!HasRecordedHostModule()) return false;
        // The product's own copy, never one beside the host: the installer
        // runs from folders a user can write to (its downloads), and a
        // signed but older or unexpected copy put above it would run in the
        // elevated process.
        std::wstring library = InProductFolder(L"\\ZeqBase.dll");
        // Only a path that begins with a drive letter and a colon is loaded. This turns away an
        // empty path, which is what a missing product folder gives, as well as network and
        // relative ones.
        if (library.size() >= 256 || library.size() < 2 || library[1] != L':' || !iswalpha(library[0])) return false;
        LoadBaseLibraryOnce(library);
        if (!g_ZeqBaseExportFuncs.Module()) return false;
    }
    int kind = 0;
    // A check that fails and a check that reports kind 3 both mean not trusted.
    return g_ZeqBaseExportFuncs.GetFileSignKind(path.c_str(), &kind) && kind != 3;
}

// ---- failure counter and backup address ----

const wchar_t* ConsoleHostWide() {
    // Converted once and kept in a static, so the returned pointer stays valid and callers must
    // not free it.
    static const std::wstring name = Utf8ToWide(ConsoleHostName);
    return name.c_str();
}

DWORD GetConsoleFailCount() {
    return ReadRegDword(HKEY_LOCAL_MACHINE, consolereg::kBackUpIpOnce, FailCountName().c_str(), 0);
}

void IncrementConsoleFailCount() {
    DWORD count = GetConsoleFailCount();
    HKEY parent = nullptr;
    // kBackUpIp is made as a lasting key before the volatile one is created. Nothing is written to
    // it here, and if it cannot be had the failure is not counted.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, consolereg::kBackUpIp, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE | kView, nullptr, &parent,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegCloseKey(parent);
    // Volatile: the count starts again from nothing after each reboot.
    HKEY once = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, consolereg::kBackUpIpOnce, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE | kView, nullptr, &once, nullptr) != ERROR_SUCCESS)
        return;
    DWORD next = count + 1;
    RegSetValueExW(once, FailCountName().c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&next), sizeof next);
    RegCloseKey(once);
}

void ResetConsoleFailCount() {
    HKEY once = nullptr;
    // Opened, not created: without the key there is no count to clear, and GetConsoleFailCount
    // reads 0 already.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, consolereg::kBackUpIpOnce, 0, KEY_SET_VALUE | kView, &once) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueW(once, FailCountName().c_str());
    RegCloseKey(once);
}

std::string GetConsoleBackupIp() {
    return WideToCodePage(ReadRegString(HKEY_LOCAL_MACHINE, consolereg::kBackUpIp, ConsoleHostWide()), CP_ACP);
}

bool IsDottedIPv4(const std::string& text) {
    if (text.empty()) return false;
    int part[4] = {};
    if (sscanf(text.c_str(), "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]) != 4) return false;
    for (int p : part)
        if (unsigned(p) > 255) return false;
    return true;
}

bool IsProxyType3() { return ReadRegDword(HKEY_LOCAL_MACHINE, consolereg::kSecurity, L"ProxyType", 0) == 3; }

// ---- random value ----

uint32_t RandomInRange(uint32_t low, uint32_t high) {
    if (high < low) std::swap(low, high);
    // Reseeded with the second at every call: peers rely on one "rand" per
    // second.
    std::mt19937 engine{static_cast<uint32_t>(NowSeconds())};
    // Computed in 64 bits, because 0 to 4294967295 makes 2^32 values, which 32 bits cannot hold.
    // In that case each draw is already a result.
    uint64_t range = uint64_t(high) - low + 1;
    if (range == (uint64_t(1) << 32)) return uint32_t(engine());
    // Rejection keeps every value equally likely.
    uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % range);
    uint64_t draw;
    do {
        draw = engine();
    } while (draw >= limit);
    return low + uint32_t(draw % range);
}

// ---- token refresh ----

void RefreshTokenViaMessageCenter() {
    static bool started = false;
    static int64_t reference = 0;
    int64_t now = NowSeconds();
    if (!started) {
        started = true;
        reference = now;
    } else {
        // The first call goes straight on; later ones need 1801 seconds since the last attempt, so
        // 1800 is still too early. A clock set back also holds the next attempt off.
        if (now < reference || now - reference < 1801) return;
        // Moved on before the program is checked, so an attempt that fails below uses up the
        // waiting time too.
        reference = now;
    }
    std::wstring program = InProductFolder(L"\\EntAdmin\\ZeqEntMsgCenter.exe");
    // Held without write or delete sharing from the check until the process
    // exists: the program started is the one checked.
    CHeldFile held(program.c_str());
    if (program.empty() || !held.IsHeld() || !IsTrustedProductFile(program)) {
        TeamLog(0, L"[通用Token拉取]Token过期，文件不存在或者签名不正确");
        return;
    }
#ifdef ZEQ_TEST_BUILD
    seam::HeldFileChecked(program);
#endif
    // The quotes keep a folder name with spaces in one piece. CreateProcessW may write into the
    // command line, hence the modifiable string.
    std::wstring line = L"\"" + program + L"\" /S /reload=105";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // Starts from this process's own startup settings; only the window state is then replaced.
    GetStartupInfoW(&si);
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Closing the handles does not end the program; nothing here waits for it.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    TeamLog(0, L"[通用Token拉取]Token过期，符合条件，调用前端参数/S /reload=105");
}
