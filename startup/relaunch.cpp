#include "relaunch.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <userenv.h>
#include <wincred.h>

#include <cstdio>
#include <ctime>

#include "check_mutex.h"
#include "command_parser.h"
#include "fonts.h"
#include "gdiplus_api.h"
#include "message_box.h"
#include "os_facts.h"
#include "own_module.h"
#include "scoped_handle.h"
#include "system_dlls.h"
#include "test_seams.h"
#include "text_convert.h"
#include "trusted_load.h"

namespace {

#if defined(__i386__)
static_assert(sizeof(CREDUI_INFOW) == 20, "the credential dialog description is 20 bytes on x86");
#endif

const wchar_t kCredentialCaption[] = L"请输入您的windows管理员账号密码";

void WipeBuffer(void* p, size_t bytes) {
    if (p && bytes) SecureZeroMemory(p, bytes);
}

bool StartElevatedCopy(const std::wstring& program, const std::wstring& line) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().launch) {
        seam::LaunchRecord r{L"runas", program, line, L"", L"", L""};
        seam::Get().launches.push_back(r);
        bool ok = seam::Get().launch(r);
        if (!ok) SetLastError(ERROR_ACCESS_DENIED);
        return ok;
    }
#endif
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof sei;
    sei.fMask = 0x1000;
    sei.hwnd = nullptr;
    sei.lpVerb = L"runas";
    sei.lpFile = program.c_str();
    sei.lpParameters = line.c_str();
    sei.lpDirectory = nullptr;
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) return false;
    if (sei.hProcess) CloseHandle(sei.hProcess);
    return true;
}

bool RelaunchWithGeneration(int n, bool member) {
    std::wstring account = GetSwitchString(L"/USER", L"");
    std::wstring password = GetSwitchString(L"/PASSWORD", L"");
    if (password.empty() && g_CommandParser.Has(L"/PASSWORDENC")) {
        std::string ansi = WideToCodePage(GetSwitchString(L"/PASSWORDENC", L""), CP_THREAD_ACP);
        std::vector<unsigned char> bytes = Base64DecodeBytes(ansi);
        if (!bytes.empty()) {
            std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
            password = CodePageToWide(raw, CP_THREAD_ACP);
            WipeBuffer(&raw[0], raw.size());
        }
        WipeBuffer(bytes.data(), bytes.size());
        WipeBuffer(&ansi[0], ansi.size());
    }
    std::wstring domain = GetSwitchString(L"/DOMAIN", L"");

    g_CommandParser.Remove(L"/DOMAIN");
    g_CommandParser.Remove(L"/PASSWORD");
    g_CommandParser.Remove(L"/USER");
    g_CommandParser.Remove(L"/PASSWORDENC");

    std::wstring program = GetOwnModulePath(518);

    // The logon copy is started by this program's path, under the
    // administrator's account, and the path lies where any program of the
    // user can rename the file and put another in its place, above all
    // while the credential prompt waits for the user. So the file stays
    // held without write or delete sharing from before the prompt until
    // the start has been made; a file that cannot be held is not started.
    if (!account.empty() && !password.empty()) {
        std::wstring line = g_CommandParser.BuildCommandLine();
        CHeldFile image(program.c_str());
        LogonRelaunchInfo info{account, domain, password, program.c_str(), line};
        if (!image.IsHeld() || !CreateProcessWithLogin(info)) ShowElevationError(GetLastError());
    } else {
        SetSwitchInt(L"/admin", n + 1);
        std::wstring line = g_CommandParser.BuildCommandLine();
        if (!member && n + 1 > 1) {
            CHeldFile image(program.c_str());
            bool started = false;
            if (image.IsHeld()) {
                std::wstring prompt = L"执行路径：\"" + program + L"\" " + line;
                DWORD r = PromptAdminCredentials(prompt, &account, &domain, &password);
                if (r == 0) {
                    LogonRelaunchInfo info{account, domain, password, program.c_str(), line};
                    started = CreateProcessWithLogin(info);
                }
            }
            if (!started) ShowElevationError(GetLastError());
        } else if (!StartElevatedCopy(program, line)) {
            ShowElevationError(GetLastError());
        }
    }
    WipeString(password);
    return true;
}

}  // namespace

void WipeString(std::wstring& s) {
    if (!s.empty()) SecureZeroMemory(&s[0], s.size() * sizeof(wchar_t));
    s.clear();
}

bool RelaunchIfNotElevated() {
    const bool member = IsAdminGroupMember();
    const bool needs = NeedsElevation(GetCurrentProcess());
    const int n = GetSwitchInt(L"/admin", 0);
    if (g_CommandParser.Has(L"/admin")) {
        if (!member && n <= 1) return RelaunchWithGeneration(n, member);
        if (member && !needs) return false;
        if (CanWriteUninstallKey()) return false;
        ShowElevationError((DWORD)-1);
        return true;
    }
    if (member && !needs) return false;
    return RelaunchWithGeneration(0, member);
}

bool IsAdminGroupMember() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().adminGroupMember >= 0) return seam::Get().adminGroupMember != 0;
#endif
    // Any state counts, deny-only included: a filtered UAC token still
    // names the group.
    return OwnTokenHasAdministrators(false);
}

bool NeedsElevation(HANDLE process) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().needsElevation >= 0) return seam::Get().needsElevation != 0;
#endif
    HANDLE opened;
    if (!OpenProcessToken(process, TOKEN_QUERY, &opened)) return false;
    CScopedHandle token(opened);
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    bool okType = GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof type, &size) != FALSE;
    bool okElev = GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
    if (!okType || !okElev) return false;
    if (type == TokenElevationTypeLimited) return true;
    return !elevation.TokenIsElevated;
}

bool CanWriteUninstallKey() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().canWriteUninstallKey >= 0) return seam::Get().canWriteUninstallKey != 0;
#endif
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return false;
    wchar_t name[128];
    swprintf(name, 128, L"ZeqEntInstall_%lld_%d_%d_%d", (long long)_time64(nullptr),
             (int)GetCurrentProcessId(), (int)GetTickCount(), (int)GetCurrentThreadId());
    DWORD one = 1;
    bool ok = false;
    if (RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) ==
        ERROR_SUCCESS) {
        DWORD value = 0, size = sizeof value, type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            value == 1) {
            RegDeleteValueW(key, name);
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}

DWORD PromptAdminCredentials(const std::wstring& promptText, std::wstring* account, std::wstring* domain,
                             std::wstring* password) {
    if (CCheckMutex::Instance().TryLock(kLockUserIdentity) == 1) {
        SetLastError((DWORD)-2);
        return (DWORD)-1;
    }
    CREDUI_INFOW info = {};
    info.cbSize = sizeof info;
    info.hwndParent = nullptr;
    info.pszMessageText = promptText.c_str();
    info.pszCaptionText = kCredentialCaption;
    info.hbmBanner = nullptr;
    wchar_t user[513] = {}, dom[256] = {}, pass[256] = {};
    DWORD result = (DWORD)-1;
    bool success = false;

#ifdef ZEQ_TEST_BUILD
    seam::Facts& facts = seam::Get();
    if (facts.credentialAnswerSet) {
        ++facts.credentialPrompts;
        seam::Pause(L"credential-prompt");
        result = facts.credentialResult;
        if (result == 0) {
            wcsncpy(user, facts.credentialAccount.c_str(), 512);
            wcsncpy(dom, facts.credentialDomain.c_str(), 255);
            wcsncpy(pass, facts.credentialPassword.c_str(), 255);
            success = true;
        }
    } else
#endif
    {
        HMODULE credui = LoadCredUiLibrary();
        if (credui && GetOsVersionInfo().dwMajorVersion >= 6) {
            using PromptFn = DWORD(WINAPI*)(PCREDUI_INFOW, DWORD, ULONG*, LPCVOID, ULONG, LPVOID*, ULONG*,
                                            BOOL*, DWORD);
            using UnpackFn = BOOL(WINAPI*)(DWORD, PVOID, DWORD, LPWSTR, DWORD*, LPWSTR, DWORD*, LPWSTR, DWORD*);
            auto pack = GetProcAddress(credui, "CredPackAuthenticationBufferW");
            auto unpack = (UnpackFn)(void*)GetProcAddress(credui, "CredUnPackAuthenticationBufferW");
            auto prompt = (PromptFn)(void*)GetProcAddress(credui, "CredUIPromptForWindowsCredentialsW");
            if (pack && unpack && prompt) {
                ULONG package = 0;
                LPVOID out = nullptr;
                ULONG outSize = 0;
                result = prompt(&info, (DWORD)-1, &package, nullptr, 0, &out, &outSize, nullptr, 0);
                if (result == 0) {
                    DWORD ul = 513, dl = 256, pl = 256;
                    if (unpack(1, out, outSize, user, &ul, dom, &dl, pass, &pl)) {
                        success = true;
                    } else {
                        result = GetLastError();
                    }
                }
                if (out) {
                    WipeBuffer(out, outSize);
                    CoTaskMemFree(out);
                }
            }
        } else if (credui) {
            using OldPromptFn = DWORD(WINAPI*)(PCREDUI_INFOW, PCWSTR, PCtxtHandle, DWORD, PWSTR, ULONG, PWSTR,
                                               ULONG, BOOL*, DWORD);
            auto prompt = (OldPromptFn)(void*)GetProcAddress(credui, "CredUIPromptForCredentialsW");
            if (prompt) {
                result = prompt(&info, nullptr, nullptr, 0, user, 513, pass, 256, nullptr, 0x40082);
                success = result == 0;
            }
        }
    }

    CCheckMutex::Instance().Unlock(kLockUserIdentity);
    SetLastError(result);
    if (!success) {
        WipeBuffer(pass, sizeof pass);
        return result == 0 ? (DWORD)-1 : result;
    }
    std::wstring name(user);
    *domain = dom;
    size_t slash = name.find(L'\\');
    if (slash != std::wstring::npos) {
        *domain = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    if (domain->empty()) *domain = L".";
    *account = name;
    WipeString(*password);
    *password = pass;
    WipeBuffer(pass, sizeof pass);
    return 0;
}

bool GetCurrentAccountName(std::wstring* domain, std::wstring* name) {
    std::vector<unsigned char> buf = OwnTokenInformation(TokenUser);
    bool ok = false;
    if (!buf.empty()) {
        wchar_t n[512] = {}, d[512] = {};
        DWORD nl = 512, dl = 512;
        SID_NAME_USE use;
        if (LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, n, &nl, d, &dl,
                              &use)) {
            *name = n;
            *domain = d;
            ok = true;
        }
    }
    return ok;
}

bool EnableProcessPrivilege(DWORD processId, const wchar_t* privilege) {
    HANDLE process = processId == GetCurrentProcessId() ? GetCurrentProcess()
                                                        : OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (!process) return false;
    HANDLE opened = nullptr;
    bool ok = OpenProcessToken(process, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened) != FALSE;
    CScopedHandle token(opened);
    if (ok) {
        TOKEN_PRIVILEGES tp = {};
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        ok = LookupPrivilegeValueW(nullptr, privilege, &tp.Privileges[0].Luid) &&
             AdjustTokenPrivileges(token.Get(), FALSE, &tp, sizeof tp, nullptr, nullptr);
    }
    if (process != GetCurrentProcess()) CloseHandle(process);
    return ok;
}

bool CreateProcessWithLogin(const LogonRelaunchInfo& info) {
    if (CCheckMutex::Instance().TryLock(kLockCreateProcessLogin) == 1) {
        SetLastError((DWORD)-2);
        return false;
    }
    std::wstring ownDomain, ownName;
    GetCurrentAccountName(&ownDomain, &ownName);
    bool differs = _wcsicmp(ownDomain.c_str(), info.domain.c_str()) != 0;
    if (info.domain.empty()) info.domain = ownDomain;

    HANDLE logonToken = nullptr;
    LPVOID environment = nullptr;
    wchar_t profile[256] = {};
    if (differs) {
        EnableProcessPrivilege(GetCurrentProcessId(), L"SeTcbPrivilege");
        EnableProcessPrivilege(GetCurrentProcessId(), L"SeAssignPrimaryTokenPrivilege");
        EnableProcessPrivilege(GetCurrentProcessId(), L"SeIncreaseQuotaPrivilege");
        DWORD profileLen = 256;
        bool ok = LogonUserW(info.account.c_str(), info.domain.c_str(), info.password.c_str(),
                             LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &logonToken) &&
                  sysdll::CreateEnvironmentBlock(&environment, logonToken, TRUE) &&
                  sysdll::GetUserProfileDirectoryW(logonToken, profile, &profileLen);
        if (!ok) differs = false;
    }

    std::wstring commandLine = L"\"" + std::wstring(info.programPath) + L"\" " + info.commandLine;
    bool created = false;
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().launch) {
        seam::LaunchRecord r{L"logon", info.programPath, info.commandLine, info.account, info.domain,
                             info.password};
        seam::Get().launches.push_back(r);
        created = seam::Get().launch(r);
        if (!created) SetLastError(ERROR_LOGON_FAILURE);
    } else
#endif
    {
        STARTUPINFOW si = {};
        PROCESS_INFORMATION pi = {};
        created = CreateProcessWithLogonW(info.account.c_str(), info.domain.c_str(), info.password.c_str(),
                                          differs ? LOGON_WITH_PROFILE : 0, info.programPath, &commandLine[0],
                                          CREATE_UNICODE_ENVIRONMENT, differs ? environment : nullptr,
                                          differs ? profile : nullptr, &si, &pi) != FALSE;
        CScopedHandle process(pi.hProcess), thread(pi.hThread);
    }
    DWORD lastError = GetLastError();
    if (environment) sysdll::DestroyEnvironmentBlock(environment);
    if (logonToken) CloseHandle(logonToken);
    CCheckMutex::Instance().Unlock(kLockCreateProcessLogin);
    SetLastError(lastError);
    return created;
}

std::wstring FormatSystemError(DWORD code) {
    if (code == (DWORD)-1) return {};
    wchar_t message[260] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, 260, nullptr);
    wchar_t text[400];
    swprintf(text, 400, L",错误代码：%d(%ls)", (int)code, message);
    std::wstring out;
    for (const wchar_t* p = text; *p; ++p)
        if (*p != L'\r' && *p != L'\n') out += *p;
    return out;
}

void ShowElevationError(DWORD code) {
    if (IsSilentInstall()) return;
    if (code == 0 || code == ERROR_CANCELLED || code == (DWORD)-2) return;
    std::wstring text = L"提权失败，请以管理员权限安装" + FormatSystemError(code);
    // This box comes before the start-up steps that prepare the drawing:
    // without them it would draw blank.
    std::optional<CGdiplusInitializer> graphics;
    StartDrawing(&graphics);
    ShowMessageBoxButtons(text.c_str(), L"", L"确定");
}

std::vector<unsigned char> Base64DecodeBytes(const std::string& text) {
    std::vector<unsigned char> out;
    if (text.empty() || text.size() % 4 != 0) return out;
    out.reserve(text.size() / 4 * 3 + 1);  // no reallocation: no stray copies of a password
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        if (c == '=') return -2;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = value(text[i + k]);
            if (v[k] == -1) {
                SecureZeroMemory(out.data(), out.size());
                out.clear();
                return out;
            }
        }
        int pad = 0;
        for (int k = 0; k < 4; ++k)
            if (v[k] == -2) {
                v[k] = 0;
                ++pad;
            }
        uint32_t triple = (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
        out.push_back((unsigned char)(triple >> 16));
        if (pad < 2) out.push_back((unsigned char)(triple >> 8));
        if (pad < 1) out.push_back((unsigned char)triple);
    }
    out.push_back(0);
    return out;
}

HMODULE LoadCredUiLibrary() { return LoadSystemLibrary(L"Credui.dll"); }
