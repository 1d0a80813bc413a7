/*
 * Settles where the setup program comes from, where it is saved, how its download is judged and
 * how it is started. The address and folder choices fall back step by step: an unsigned address
 * when signing gives nothing, the caller's folder when neither special case holds. Progress and
 * stall checks work on plain byte counts and ticks, and CDownloadStall alone keeps state between
 * calls. The command line is rebuilt from parsed switches, so that the notify window and folder
 * can be added last.
 */
#include "setup_download.h"

#include <shlwapi.h>

#include <cstdio>
#include <cwctype>
#include <vector>

#include "command_parser.h"
#include "fresh_folder.h"
#include "offline_pack.h"
#include "os_facts.h"
#include "own_module.h"
#include "signed_url.h"
#include "string_table.h"
#include "temp_names.h"
#include "zeq_settings.h"

namespace {
constexpr UINT kSetupAddressString = 143;
constexpr UINT kBetaSetupAddressString = 148;
}  // namespace

std::wstring StringTableSetupAddress(bool beta) {
    return LoadPlainString(beta ? kBetaSetupAddressString : kSetupAddressString);
}

std::wstring SignSetupAddress(const std::wstring& address) {
    std::wstring signedAddress;
    if (BuildSignedDownloadUrl(address, ZEQ_SETTING_SETUP_SIGN_HOST, &signedAddress) && !signedAddress.empty())
        return signedAddress;
    return address;
}

std::wstring SetupSaveFileName() { return FileNameWithoutSilentPrefix(GetOwnFileName()); }

bool IsEdgeTempDownloadAsAdministrator() {
    if (GetOsVersionInfo().dwMajorVersion < 6) return false;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) ntdll = LoadLibraryW(L"ntdll.dll");
    if (!ntdll) return false;
    using VersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    auto versionNumbers = (VersionNumbersFn)(void*)GetProcAddress(ntdll, "RtlGetNtVersionNumbers");
    if (!versionNumbers) return false;
    DWORD major = 0, minor = 0, build = 0;
    versionNumbers(&major, &minor, &build);
    build &= 0xFFFF;
    // Windows 10 reports 10.0; its early previews reported 6.4, so both pass.
    if (!((major == 10 && minor == 0) || (major == 6 && minor == 4))) return false;
    wchar_t user[257] = {};
    DWORD userChars = 257;
    if (!GetUserNameW(user, &userChars) || _wcsicmp(user, L"Administrator") != 0) return false;
    std::wstring own = GetOwnModulePath();
    // Lowered first because the search below compares case and its text is all lower case.
    for (auto& c : own) c = static_cast<wchar_t>(towlower(c));
    return own.find(L"microsoft.microsoftedge_8wekyb3d8bbwe\\tempstate\\downloads") != std::wstring::npos;
}

std::wstring SetupSaveFolder(const std::wstring& downloadFolder) {
    if (IsProcessElevated()) {
        // Made once per run: the fallback address saves beside the first.
        static const std::wstring own = [] {
            std::wstring wanted, made;
            // An empty result is kept as well: a failed first try is not repeated later in the
            // run.
            if (!MakeUniqueTempPath(&wanted) || !CreateFreshFolder(wanted, &made)) return std::wstring();
            RemoveFreshFolderAtExit(made);
            return made;
        }();
        return own;
    }
    if (IsEdgeTempDownloadAsAdministrator()) {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        return temp;
    }
    return downloadFolder;
}

int DownloadPercent(uint64_t total, uint64_t received, float basePercent) {
    if (total == 0) return 0;
    // Whole kilobytes are compared: 5120 of 10240 with a basePercent of 10 gives 0.5 * 90, so 45.
    const DWORD totalKB = static_cast<DWORD>(total / 1024);
    const DWORD receivedKB = static_cast<DWORD>(received / 1024);
    // A file under 1 KiB has no whole kilobyte to divide by: its bytes
    // give the share instead.
    const double share = totalKB ? static_cast<double>(receivedKB) / totalKB
                                 : static_cast<double>(received) / static_cast<double>(total);
    int percent = static_cast<int>(share * (100.0 - basePercent));
    // Holds the result within 0 to 100 even when more bytes arrive than the total announced, or
    // when basePercent exceeds 100.
    if (percent > 99) percent = 100;
    if (percent < 1) percent = 0;
    return percent;
}

bool CDownloadStall::Report(uint64_t received, DWORD now) {
    // Zero means that no report has come yet, so the wait is counted from the first report, even
    // one of 0 bytes.
    if (stallStart_ == 0) stallStart_ = now;
    if (received != lastReceived_) {
        stallStart_ = now;
        lastReceived_ = received;
        return false;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms.
    return now - stallStart_ >= kDownloadStallMs;
}

namespace {
// A blank splits the unquoted line; a quote may join or split it anew.
bool CouldReadAsFurtherSwitch(const std::wstring& text) {
    for (wchar_t c : text)
        if (iswspace(c) || c == L'"') return true;
    return false;
}
}  // namespace

std::wstring BuildSetupCommandLine(const std::wstring& setupParam, const wchar_t* ownArgs, bool silent,
                                   HWND notifyWindow, const std::wstring& installFolder) {
    std::wstring args = TrimWhiteSpace(setupParam);
    if (args.empty()) args = ownArgs ? ownArgs : L"";
    CCommandParser parser;
    parser.Parse(args.c_str());
    // The setup program takes the first "/D=" and the rest of the line as its
    // folder: only the folder checked here, last, and only our own window may
    // reach it. A passed-on switch that could be read as a further one is
    // left out, since nothing is quoted.
    std::vector<std::wstring> dropped;
    // Keys are gathered first and removed afterwards, so the switches are not changed while the
    // loop walks them.
    for (const auto& kv : parser.Switches())
        if (CouldReadAsFurtherSwitch(kv.first) || CouldReadAsFurtherSwitch(kv.second)) dropped.push_back(kv.first);
    for (const std::wstring& key : dropped) parser.Remove(key);
    for (const wchar_t* key : {L"/DOMAIN", L"/PASSWORD", L"/PASSWORDENC", L"/USER", L"/runas", L"/admin", L"/D",
                               L"/NOTIFYWND"})
        parser.Remove(key);
    parser.Set(L"/S", L"");
    if (silent)
        parser.Remove(L"/Show");
    else
        parser.Set(L"/Show", L"");
    std::wstring built = parser.BuildCommandLine();
    // The 64 spare characters hold the fixed text, a window number of up to ten digits and the
    // terminator.
    const size_t size = built.size() + installFolder.size() + 64;
    std::wstring line(size, L'\0');
    int written = _snwprintf(&line[0], size, L"%ls /NOTIFYWND=%u  /D=%ls", built.c_str(),
                             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(notifyWindow)), installFolder.c_str());
    line.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return line;
}
