#include "trusted_load.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <mutex>
#include <string>

#include "../console/zeqbase_api.h"
#include "file_sign.h"
#include "registry_value.h"
#include "seams/test_seams.h"
#include "zeq_settings.h"

CZeqBaseExportFuncs g_ZeqBaseExportFuncs;
CZeqConfExportFuncs g_ZeqConfExportFuncs;
CZeqUtilExportFuncs g_ZeqUtilExportFuncs;

namespace {

const wchar_t kConsumerProductKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";

// Opens a file so that nobody can change, replace or delete it while it is
// held: what is checked is then what is loaded or started.
HANDLE PinFile(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool HasSearchFlags() {
    static std::once_flag once;
    static bool has = false;
    std::call_once(once, [] { has = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr; });
    return has;
}

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
    if (HasSearchFlags()) return LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    wchar_t sys[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::wstring full = std::wstring(sys) + L"\\" + fileName;
    return LoadLibraryW(full.c_str());
}

BOOL QueryFileSignature(const wchar_t* path, int* kind) {
    *kind = -1;
    unsigned char buffer[kFileSignBufferSize];
    FileSignatureInfo info = {};
    info.buffer = buffer;
    info.bufferSize = sizeof buffer;
    FileSignVerdict verdict = FileSignNoSignature;
    if (!VerifyFileSignatureW(path, &verdict, &info)) return FALSE;
    if (verdict != FileSignExpired && verdict != FileSignValid) return FALSE;
    *kind = (int)info.kind;
    return TRUE;
}

BOOL IsFileSignatureTrusted(const wchar_t* path, BOOL* resourceOnly) {
    if (resourceOnly) *resourceOnly = FALSE;
    int kind = -1;
    if (!QueryFileSignature(path, &kind)) return FALSE;
    if (resourceOnly) *resourceOnly = kind == FileSignKindResource;
    return kind != FileSignKindResource && kind != -1;
}

uint32_t QuerySelfProtection(DWORD processId, uint32_t valueOnFailure) {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().selfProtected >= 0) return (uint32_t)seam::Get().selfProtected;
#endif
    HANDLE device = CreateFileW(L"\\\\.\\ZeqSelfProtection", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return valueOnFailure != 0;
    uint32_t pid = processId, answer = 0;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, IOCTL_SELFPROTECT_QUERY_PROCESS, &pid, sizeof pid, &answer, sizeof answer,
                              &returned, nullptr);
    CloseHandle(device);
    return ok ? answer : (valueOnFailure != 0);
}

BOOL IsCurrentProcessSelfProtected() { return QuerySelfProtection(GetCurrentProcessId(), 0) != 0; }

BOOL IsPeFile(const wchar_t* path) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return FALSE;
    BOOL result = FALSE;
    unsigned char dos[64];
    DWORD read = 0;
    if (ReadFile(f, dos, sizeof dos, &read, nullptr) && read == sizeof dos && dos[0] == 'M' && dos[1] == 'Z') {
        LONG lfanew;
        memcpy(&lfanew, dos + 60, sizeof lfanew);
        if (SetFilePointer(f, lfanew, nullptr, FILE_BEGIN) == (DWORD)lfanew) {
            unsigned char nt[248];
            if (ReadFile(f, nt, sizeof nt, &read, nullptr) && read == sizeof nt && nt[0] == 'P' && nt[1] == 'E' &&
                nt[2] == 0 && nt[3] == 0) {
                WORD sections;
                memcpy(&sections, nt + 6, sizeof sections);
                result = sections != 0;
            }
        }
    }
    CloseHandle(f);
    return result;
}

BOOL VerifyFileTrust(const wchar_t* path, BOOL checkExists, BOOL checkPE, BOOL* resourceOnly) {
    if (QuerySelfProtection(GetCurrentProcessId(), 0) != 0) return TRUE;
    if (checkExists && !PathFileExistsW(path)) return TRUE;
    if (checkPE && !IsPeFile(path)) return TRUE;
    return IsFileSignatureTrusted(path, resourceOnly);
}

const wchar_t* GetConsumerProductName() { return L"Zeq安全卫士"; }

BOOL IsConsumerBetaVersion() {
    wchar_t folder[1024] = {};
    DWORD size = sizeof folder - sizeof(wchar_t);
    // The 32-bit view, as the 32-bit program has always read it.
    if (ReadRegistryString32(HKEY_LOCAL_MACHINE, kConsumerProductKey, L"Path", folder, &size) != ERROR_SUCCESS)
        return TRUE;
    wchar_t dll[MAX_PATH * 2] = {};
    if (!PathCombineW(dll, folder, L"Zeqver.dll")) return TRUE;
    if (!PathFileExistsW(dll) || !IsFileSignatureTrusted(dll, nullptr)) return TRUE;
    HMODULE m = LoadLibraryTrusted(dll);
    if (!m) return TRUE;
    using IsBetaFn = int(WINAPI*)();
    auto isBeta = (IsBetaFn)(void*)GetProcAddress(m, "IsBetaVersion");
    BOOL result = isBeta ? isBeta() : TRUE;
    FreeLibrary(m);
    return result;
}

void ReportCorruptedFile(const wchar_t* path, const wchar_t* product) {
    std::wstring text = std::wstring(L"发现") + product + L"的文件已被破坏，不是原版文件。\n请重新安装" + product +
                        L"并进行木马扫描。\n\n被破坏的文件：" + path + L"\n\n是否立即下载最新版？";
    if (text.size() > 2047) text.resize(2047);
    int answer;
#ifdef ZEQ_TEST_BUILD
    seam::Facts& facts = seam::Get();
    seam::Log(L"corrupted|" + text);
    if (!seam::TakeMessageBoxAnswer(&answer))
#endif
        answer = MessageBoxW(GetActiveWindow(), text.c_str(), product, MB_YESNO | MB_ICONERROR);
    if (answer == IDYES) {
        const wchar_t* address = IsConsumerBetaVersion() ? ZEQ_SETTING_CONSUMER_BETA_SETUP_URL : ZEQ_SETTING_CONSUMER_SETUP_URL;
#ifdef ZEQ_TEST_BUILD
        if (facts.recordShellOpens) {
            facts.shellOpens.push_back(address);
            seam::Log(std::wstring(L"open|") + address);
        } else
#endif
            ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOW);
    }
    ExitProcess(0);
}

BOOL EnsureFileTrusted(const wchar_t* path, BOOL checkPE) {
    BOOL resourceOnly = FALSE;
    if (VerifyFileTrust(path, TRUE, checkPE, &resourceOnly)) return TRUE;
    if (resourceOnly) return FALSE;
    ReportCorruptedFile(path, GetConsumerProductName());
}

HMODULE LoadLibraryTrusted(const wchar_t* path) {
    // A file that is missing now is not loaded, whatever the check would
    // have said about a missing file.
    HANDLE pin = PinFile(path);
    if (pin == INVALID_HANDLE_VALUE) return nullptr;
    HMODULE m = nullptr;
    if (EnsureFileTrusted(path, FALSE)) m = LoadLibraryW(path);
    CloseHandle(pin);
    return m;
}

HMODULE SafeLoadLibrary(const wchar_t* path) {
    DWORD flags = HasSearchFlags() ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0;
    if (HMODULE loaded = GetModuleHandleW(path)) {
        wchar_t full[520] = {};
        DWORD n = GetModuleFileNameW(loaded, full, 520);
        if (n >= 1 && n <= 519) return LoadLibraryExW(full, nullptr, flags);
    }
    HANDLE pin = PinFile(path);
    if (pin == INVALID_HANDLE_VALUE) return nullptr;
    HMODULE m = nullptr;
    if (IsCurrentProcessSelfProtected() || IsFileSignatureTrusted(path, nullptr)) m = LoadLibraryExW(path, nullptr, flags);
    CloseHandle(pin);
    return m;
}

BOOL CZeqBaseExportFuncs::GetFileSignKind(const wchar_t* path, int* kind) {
    if (!module_) return FALSE;
    if (exports_.count > zeqbase::kExportFileSignKind && exports_.entries[zeqbase::kExportFileSignKind]) {
        auto fn = reinterpret_cast<zeqbase::FileSignKindFn>(exports_.entries[zeqbase::kExportFileSignKind]);
        return fn(path, kind);
    }
    if (!createObject_) return FALSE;
    *kind = -1;
    zeqbase::IFileSignInfo* object = nullptr;
    if (FAILED(createObject_(&zeqbase::CLSID_FileSignInfo, reinterpret_cast<void**>(&object))) || !object) return FALSE;
    BOOL result = FALSE;
    if (SUCCEEDED(object->Open(path, 0))) {
        uint32_t value = 0;
        if (SUCCEEDED(object->GetAttribute(4, &value)) && (((value >> 12) & 0xF) == 2 || ((value >> 12) & 0xF) == 3)) {
            *kind = 1;
            result = TRUE;
        } else if ((value = 0, SUCCEEDED(object->GetAttribute(5, &value))) && ((value >> 16) & 0xF) == 3) {
            *kind = 4;
            result = TRUE;
        } else if ((value = 0, SUCCEEDED(object->GetAttribute(3, &value))) && ((value >> 8) & 0xF) == 3) {
            *kind = 3;
            result = TRUE;
        }
    }
    object->Release();
    return result;
}
