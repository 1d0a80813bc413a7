// What the console client knows of the machine and the installed product:
// the registry values it reads and writes, the product folder, the version
// strings it sends, the product base library's identity and digest
// objects, the trust test for product files, the console host's failure
// counter and backup address, the per-request random value and the token
// refresh through the product's message-center program.
//
// Every key lies under HKEY_LOCAL_MACHINE and is opened in the 32-bit view
// (KEY_WOW64_32KEY), so that the 32-bit and the 64-bit client share them
// with the 32-bit product.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace consolereg {
constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";
constexpr wchar_t kSecurity[] = L"SOFTWARE\\VirUrir\\ZeqEntSecurity";
constexpr wchar_t kPcInfo[] = L"SOFTWARE\\VirUrir\\ZeqEntSecurity\\PcInfo";
constexpr wchar_t kBackUpIp[] = L"SOFTWARE\\VirUrir\\ZeqEntSecurity\\BackUpIp";
constexpr wchar_t kBackUpIpOnce[] = L"SOFTWARE\\VirUrir\\ZeqEntSecurity\\BackUpIp\\Once";
constexpr wchar_t kCoop[] = L"SOFTWARE\\VirUrir\\Coop";
constexpr wchar_t kUpdateCfg[] = L"SOFTWARE\\VirUrir\\ZovuVa\\updatecfg";
}  // namespace consolereg

// ---- registry, 32-bit view ----
// Empty when the key or value is missing or is no string.
std::wstring ReadRegString(HKEY root, const wchar_t* subKey, const wchar_t* name);
// A stored REG_DWORD is zero-extended; the default when absent.
uint64_t ReadRegQword(HKEY root, const wchar_t* subKey, const wchar_t* name, uint64_t fallback);
DWORD ReadRegDword(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD fallback);
// An empty text is not written. The key is made when missing.
bool WriteRegString(HKEY root, const wchar_t* subKey, const wchar_t* name, const std::wstring& value);
bool WriteRegQword(HKEY root, const wchar_t* subKey, const wchar_t* name, uint64_t value);

// ---- the host module that GetTeamHttp recorded ----
// A null module keeps the one recorded before; levelsUp is always taken.
void RecordHostModule(HMODULE module, int levelsUp);
// The recorded module's file, or the process's executable when none was
// recorded.
std::wstring HostModuleFile();
bool HasRecordedHostModule();
int HostLevelsUp();
// The host module's folder with levelsUp folder names removed, then
// "\" + name. Empty when the module's file cannot be had.
std::wstring BesideHostModule(const wchar_t* name);

// ---- cached values; a value that came out empty is made again next time ----
std::wstring GetProductFolder();
std::wstring GetModuleVersion();   // "ver"
std::wstring GetProductVersion();  // "sver": Zeqver.dll
std::wstring GetSaasVersion();     // "tver": wardmon\saasver.dll
std::wstring GetBaseMid();
std::wstring GetBaseM2();

std::wstring GetMtoken();
// "ipartner", with "10" in front when it has exactly six characters.
std::wstring GetPartnerId();

// The updater's "ver" for a product file name: its registry key, then,
// with allowIni, the section of that name in the product folder's
// updatecfg.ini. True with a non-empty text.
bool ReadUpdateCfgVer(const std::wstring& fileName, std::wstring* out, bool allowIni = false);
// A skin file's version: the updater's registry text, else the value of the
// last "<!--Zeqskin ver=\"...\"" comment in the file's last 256 bytes
// (UTF-16) when it is shorter than size characters, else the updater's
// text with the ini fallback.
bool ReadSkinVersion(const std::wstring& path, size_t size, std::wstring* out);
// The version rule: the updater's text first, else the version resource of
// an .exe, .tpi, .dll or .sys file ("%hu.%hu.%hu.%hu"), or the trailer of
// a .ui, .uiz or .xml skin file (at most size - 1 characters); empty
// otherwise.
std::wstring ReadVersionOf(const std::wstring& path, size_t size = 260);
// The version resource alone.
std::wstring ReadFileVersionResource(const std::wstring& path);

// The request digest: the base library's digest object, else the host's
// Md5Hex; 32 lowercase hexadecimal characters, or empty.
using DigestFallbackFn = std::string (*)(const void* data, size_t length);
void SetDigestFallback(DigestFallbackFn fallback);
std::string DigestHex(const void* data, size_t length);
inline std::string DigestHexOfString(const std::string& text) { return DigestHex(text.data(), text.size()); }

// Loads the product base library once per process from the path given
// (SafeLoadLibrary, then InitLibs). Later calls do nothing.
void LoadBaseLibraryOnce(const std::wstring& path);
// Trusted: inside the product folder in a self-protected process, or of a
// signature kind other than 3 by the base library. With no library loaded
// yet (and a host module recorded) the product folder's ZeqBase.dll is
// loaded, never a copy beside the host module.
bool IsTrustedProductFile(const std::wstring& path);

// ---- the console host's failure counter and backup address ----
// The console host name the client is built for (the settings'
// ConsoleHostName), as a wide text.
const wchar_t* ConsoleHostWide();
DWORD GetConsoleFailCount();
void IncrementConsoleFailCount();
void ResetConsoleFailCount();
std::string GetConsoleBackupIp();  // ANSI
bool IsDottedIPv4(const std::string& text);
bool IsProxyType3();

// MT19937 seeded with the clock's seconds at every call: two calls in the
// same second give the same value.
uint32_t RandomInRange(uint32_t low, uint32_t high);

void RefreshTokenViaMessageCenter();
