#include "sysutil.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wininet.h>

#include <cstdio>
#include <ctime>

#include "command_parser.h"
#include "md5.h"
#include "safe_delete.h"
#include "seams/test_seams.h"
#include "zeq_settings.h"

namespace {

std::wstring Md5HexLower(const std::string& bytes) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, bytes.data(), bytes.size());
    unsigned char d[16];
    MD5Final(d, &ctx);
    wchar_t hex[33];
    for (int i = 0; i < 16; ++i) swprintf(hex + i * 2, 3, L"%02x", d[i]);
    return std::wstring(hex, 32);
}

int64_t NowSeconds() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().clock >= 0) return seam::Get().clock;
#endif
    return _time64(nullptr);
}

// Where the host component starts in a URL: after "scheme://" and any
// "user:password@". A host text elsewhere (in the path or the query) is not
// the host, so the search starts here.
size_t HostSearchStart(const std::wstring& url) {
    size_t p = url.find(L"://");
    if (p == std::wstring::npos) return 0;
    p += 3;
    size_t end = url.find_first_of(L"/?#", p);
    size_t at = url.rfind(L'@', end == std::wstring::npos ? url.size() : end);
    if (at != std::wstring::npos && at >= p) return at + 1;
    return p;
}

}  // namespace

std::string WideToCodePage(const std::wstring& text, UINT codePage) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(codePage, 0, text.data(), (int)text.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::wstring CodePageToWide(const std::string& text, UINT codePage) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &w[0], n);
    return w;
}

std::wstring AnsiToWide(const std::string& text) { return CodePageToWide(text, CP_ACP); }

bool BuildSignedDownloadUrl(const std::wstring& source, const std::wstring& replacementHost,
                            std::wstring* out) {
    out->clear();
    std::wstring prefix, address = source;
    size_t bar = source.rfind(L'|');
    if (bar != std::wstring::npos && bar > 0 && bar + 1 < source.size()) {
        prefix = source.substr(0, bar + 1);
        address = source.substr(bar + 1);
    }
    if (!PathIsURLW(address.c_str())) return false;
    wchar_t host[260] = {};
    DWORD hostLen = 260;
    if (UrlGetPartW(address.c_str(), host, &hostLen, URL_PART_HOSTNAME, 0) != S_OK || !host[0])
        return false;
    std::wstring hostText(host);
    size_t at = address.find(hostText, HostSearchStart(address));
    if (at == std::wstring::npos) return false;
    std::wstring signedPart = address.substr(at + hostText.size());

    int64_t now = NowSeconds();
    std::wstring timeText = std::to_wstring(now);
    std::wstring sign = Md5HexLower(WideToCodePage(std::wstring(ZEQ_SETTING_URL_SIGN_KEY) + signedPart + timeText, CP_THREAD_ACP));

    // Only the host component is replaced: the same text in the path or the
    // query is part of what was signed and must reach the server unchanged.
    std::wstring newHost = TrimRightSpaces(TrimLeftSpaces(replacementHost));
    if (!newHost.empty() && newHost != hostText) address.replace(at, hostText.size(), newHost);

    *out = prefix + address + L"?time=" + timeText + L"&sign=" + sign + L"&src=installer";
    return true;
}

std::wstring GetOwnModulePath(DWORD maxChars) {
    std::wstring buf(maxChars, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], maxChars);
    buf.resize(n < maxChars ? n : 0);
    return buf;
}

std::wstring GetOwnFileName() {
    std::wstring path = GetOwnModulePath(1024);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring GetPathDrive(const wchar_t* path) {
    if (!path) return {};
    std::wstring p(path);
    if (p.size() >= 2 && p[1] == L':') return p.substr(0, 2);
    return {};
}

bool GetFreeBytes(const wchar_t* path, int64_t* freeBytes) {
    if (!path) return false;
#ifdef ZEQ_TEST_BUILD
    if (path[0] && path[1] == L':') {
        for (const auto& d : seam::Get().freeBytesByDrive) {
            if (towupper(d.first) == towupper(path[0])) {
                *freeBytes = d.second;
                return true;
            }
        }
    }
    if (seam::Get().freeBytes >= 0) {
        *freeBytes = seam::Get().freeBytes;
        return true;
    }
#endif
    std::wstring drive = GetPathDrive(path);
    std::wstring root = drive.empty() ? std::wstring(path) : drive + L"\\";
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(root.c_str(), &avail, nullptr, nullptr)) return false;
    *freeBytes = (int64_t)avail.QuadPart;
    return true;
}

bool HasEnoughFreeSpace(const wchar_t* path, int64_t bytes) {
    int64_t free = 0;
    if (!path || !GetFreeBytes(path, &free)) return false;
    return free > bytes;
}

wchar_t FindDriveWithFreeSpace() {
    wchar_t drives[512] = {};
    DWORD n = GetLogicalDriveStringsW(511, drives);
    if (n == 0 || n > 511) return 0;
    for (const wchar_t* d = drives; *d; d += wcslen(d) + 1) {
        ULARGE_INTEGER avail;
        if (GetDiskFreeSpaceExW(d, &avail, nullptr, nullptr) && (int64_t)avail.QuadPart > 104857600)
            return d[0];
    }
    return 0;
}

bool IsRunningFromInternetCache() {
    wchar_t cache[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, cache, CSIDL_INTERNET_CACHE, FALSE) || !cache[0]) return false;
    return GetOwnModulePath(1024).find(cache) != std::wstring::npos;
}

int DeleteFolderTree(const wchar_t* folder) {
    if (!folder || !*folder) return 0;
    DeleteTreeInPlace(folder, TreeLeftovers::DeleteAtReboot);
    return 1;
}

bool DeleteFolderRecursive(const wchar_t* folder) {
    if (!folder || wcslen(folder) < 4) return false;
    return DeleteTreeInPlace(folder, TreeLeftovers::Keep);
}

bool SilentDeleteFolder(const wchar_t* folder) {
    if (!folder) return false;
    size_t len = wcslen(folder);
    if (len > 4094) return false;
    std::wstring from(folder);
    from.push_back(L'\0');  // the shell wants a double-terminated list
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = 0x614;
    return SHFileOperationW(&op) == 0;
}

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

bool GetFileVersionString(const wchar_t* file, std::wstring* out) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &handle);
    if (size == 0 || size >= 8192) return false;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file, 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), L"\\", (void**)&info, &len) || !info) return false;
    wchar_t text[64];
    swprintf(text, 64, L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    *out = text;
    return true;
}

bool ParseVersion(const wchar_t* text, uint32_t* high, uint32_t* low) {
    if (!text) return false;
    uint32_t part[4] = {0, 0, 0, 0};
    const wchar_t* p = text;
    for (int i = 0; i < 4 && p; ++i) {
        part[i] = (uint32_t)_wtoi(p) & 0xFFFF;
        p = wcschr(p, L'.');
        if (p) ++p;
    }
    *high = part[0] << 16 | part[1];
    *low = part[2] << 16 | part[3];
    return true;
}

int CompareVersions(const wchar_t* a, const wchar_t* b) {
    uint32_t ah = 0, al = 0, bh = 0, bl = 0;
    ParseVersion(a, &ah, &al);
    ParseVersion(b, &bh, &bl);
    if (ah != bh) return ah < bh ? -1 : 1;
    if (al != bl) return al < bl ? -1 : 1;
    return 0;
}

bool IsDirectInternet() {
    static volatile LONG answer = -1;
    if (answer != -1) return answer == 1;
    BOOL ok = InternetCheckConnectionW(ZEQ_SETTING_HOME_PAGE, FLAG_ICC_FORCE_CONNECTION, 0);
    InterlockedExchange(&answer, ok ? 1 : 0);
    return ok != FALSE;
}

bool GetLocalIPv4Addresses(std::vector<std::wstring>* out) {
    out->clear();
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    char name[256] = {};
    if (gethostname(name, sizeof name) == 0) {
        hostent* he = gethostbyname(name);
        if (he && he->h_addrtype == AF_INET) {
            for (char** a = he->h_addr_list; *a; ++a) {
                in_addr addr;
                memcpy(&addr, *a, sizeof addr);
                std::string text = inet_ntoa(addr);
                if (text != "0.0.0.0") out->push_back(AnsiToWide(text));
            }
        }
    }
    WSACleanup();
    return !out->empty();
}

bool IsIPv4String(const wchar_t* text) {
    if (!text) return false;
    const wchar_t* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != L'.') return false;
            ++p;
        }
        if (!iswdigit(*p)) return false;
        int value = 0, digits = 0;
        while (iswdigit(*p)) {
            value = value * 10 + (*p - L'0');
            if (++digits > 3) return false;
            ++p;
        }
        if (value > 255) return false;
    }
    return true;
}

bool ReadTrueOsVersion(OSVERSIONINFOEXW* info) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) ntdll = LoadLibraryW(SystemFolderPath(L"ntdll.dll").c_str());
    auto fn = ntdll ? (RtlGetVersionFn)(void*)GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (!fn) return false;
    ZeroMemory(info, sizeof *info);
    info->dwOSVersionInfoSize = sizeof *info;
    return fn(info) == 0;
}

// The record is read with its size field set, as the system defines it.
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "extended version record is 284 bytes");

const OSVERSIONINFOEXW& GetOsVersionInfo() {
    static OSVERSIONINFOEXW record;
    static volatile LONG state = 0;
    for (;;) {
        LONG prev = InterlockedCompareExchange(&state, 1, 0);
        if (prev == 2) return record;
        if (prev == 0) break;
        Sleep(0);
    }
    ZeroMemory(&record, sizeof record);
    record.dwOSVersionInfoSize = sizeof record;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&record))) {
        HKEY key;
        wchar_t value[32] = {};
        DWORD size = sizeof value - sizeof(wchar_t);
        bool read = false;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
            read = RegQueryValueExW(key, L"CurrentVersion", nullptr, nullptr, (BYTE*)value, &size) ==
                   ERROR_SUCCESS;
            RegCloseKey(key);
        }
        if (read && wcschr(value, L'.')) {
            const wchar_t* dot = wcschr(value, L'.');
            record.dwMajorVersion = dot > value ? dot[-1] - L'0' : 0;
            record.dwMinorVersion = _wtoi(dot + 1);
            record.dwPlatformId = VER_PLATFORM_WIN32_NT;
        } else {
            DWORD v = GetVersion();
            record.dwMajorVersion = LOBYTE(LOWORD(v));
            record.dwMinorVersion = HIBYTE(LOWORD(v));
            record.dwPlatformId = record.dwMajorVersion > 4 ? VER_PLATFORM_WIN32_NT : VER_PLATFORM_WIN32_WINDOWS;
        }
    }
#pragma GCC diagnostic pop
    if (record.dwMajorVersion > 6 || (record.dwMajorVersion == 6 && record.dwMinorVersion >= 2)) {
        // Past 6.1 GetVersionEx reports what the manifest allows; ntdll tells the truth.
        OSVERSIONINFOEXW real;
        if (ReadTrueOsVersion(&real)) record = real;
    }
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().osMajor >= 0) {
        record.dwMajorVersion = seam::Get().osMajor;
        record.dwMinorVersion = seam::Get().osMinor;
    }
#endif
    InterlockedExchange(&state, 2);
    return record;
}

bool Is64BitOs() {
    using Fn = void(WINAPI*)(LPSYSTEM_INFO);
    auto fn = (Fn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo");
    if (!fn) return false;
    if (GetOsVersionInfo().dwMajorVersion == 0) return false;
    SYSTEM_INFO si = {};
    fn(&si);
    return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool IsArm64Host() {
    using Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    HMODULE kb = GetModuleHandleW(L"kernelbase.dll");
    auto fn = kb ? (Fn)(void*)GetProcAddress(kb, "IsWow64Process2") : nullptr;
    if (!fn) return false;
    USHORT processMachine = 0, nativeMachine = 0;
    if (!fn(GetCurrentProcess(), &processMachine, &nativeMachine)) return false;
    return nativeMachine == 0xAA64;
}

std::wstring SystemFolderPath(const wchar_t* fileName) {
    wchar_t sys[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(sys) + L"\\" + fileName;
}

HMODULE LoadCredUiLibrary() {
    static int hasSearchFlags = -1;
    if (hasSearchFlags < 0)
        hasSearchFlags = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") ? 1 : 0;
    if (hasSearchFlags) return LoadLibraryExW(L"Credui.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::wstring full = SystemFolderPath(L"Credui.dll");
    return full.empty() ? nullptr : LoadLibraryW(full.c_str());
}

std::wstring LoadPlainString(UINT id) {
    const wchar_t* text = nullptr;
    int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 && text ? std::wstring(text, n) : std::wstring();
}

std::wstring LoadBrandedString(UINT id) {
    std::wstring text = LoadPlainString(id);
    std::wstring brand = LoadPlainString(1503);
    std::wstring product = LoadPlainString(167);
    if (brand.empty() || product.empty()) return text;
    for (size_t p = text.find(product); p != std::wstring::npos; p = text.find(product, p + brand.size()))
        text.replace(p, product.size(), brand);
    return text;
}

int OpenWithExplorer(const wchar_t* target) {
    // Explorer by its full path: a bare name would be searched for in the
    // current folder first.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring explorer = std::wstring(windows) + L"\\explorer.exe";
    std::wstring param = L"\"" + std::wstring(target ? target : L"").substr(0, 2047) + L"\"";
    ShellExecuteW(nullptr, L"open", explorer.c_str(), param.c_str(), nullptr, SW_SHOW);
    return 1;
}

namespace {

std::wstring Md5Hex(const unsigned char digest[16]) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring hex(32, L'0');
    for (int i = 0; i < 16; ++i) {
        hex[i * 2] = kDigits[digest[i] >> 4];
        hex[i * 2 + 1] = kDigits[digest[i] & 15];
    }
    return hex;
}

bool DigestMatches(const wchar_t* expectedHex, const unsigned char digest[16]) {
    std::wstring actual = Md5Hex(digest);
    return wcslen(expectedHex) == actual.size() && _wcsicmp(expectedHex, actual.c_str()) == 0;
}

}  // namespace

bool FileMatchesMd5(const wchar_t* expectedHex, const wchar_t* file) {
    if (!expectedHex || !file) return false;
    unsigned char digest[16];
    return MD5File(file, digest) == 0 && DigestMatches(expectedHex, digest);
}

bool HeldFileMatchesMd5(const wchar_t* expectedHex, HANDLE file) {
    if (!expectedHex) return false;
    unsigned char digest[16];
    return MD5FileHandle(file, digest) == 0 && DigestMatches(expectedHex, digest);
}

std::wstring Md5HexOfText(const std::wstring& text) {
    std::string bytes = WideToCodePage(text, CP_THREAD_ACP);
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, bytes.data(), bytes.size());
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    return Md5Hex(digest);
}
