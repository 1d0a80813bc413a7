#include "firstmend.h"

#include <objbase.h>
#include <process.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "admin_folder.h"
#include "fresh_folder.h"
#include "os_facts.h"
#include "own_module.h"
#include "paths.h"
#include "registry_value.h"
#include "resource_unpack.h"
#include "shell.h"
#include "signed_url.h"
#include "stop_wait.h"
#include "temp_names.h"
#include "test_seams.h"
#include "trusted_load.h"
#include "work_folder.h"

// ZEQ_SETTING_FIRSTMEND_HOST (the maker's host that keeps the tool's
// cabinets, "http://host[:port]") and ZEQ_SETTING_FIRSTMEND_SIGN_HOST (the
// host the signed address names instead; empty: the same) come from the
// build's settings.

namespace {

constexpr wchar_t kConsumerAppPathKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Virurir.exe";
constexpr wchar_t kCab64[] = L"/firstmend/firstmendexe_880765522ded7527821ce7448af08018_5.1.64.1181.cab";
constexpr wchar_t kCab32[] = L"/firstmend/firstmendexe_ce61817f687d599de13ee9deb1af83e2_5.1.0.1181.cab";
constexpr DWORD kDownloadWaitMs = 60000;
#ifdef ZEQ_TEST_BUILD
volatile DWORD g_downloadWaitMs = kDownloadWaitMs;
DWORD DownloadWaitMs() { return g_downloadWaitMs; }
#else
DWORD DownloadWaitMs() { return kDownloadWaitMs; }
#endif

// Doubled separators become one; a leading pair (a network path) stays.
std::wstring CollapseBackslashes(const std::wstring& path) {
    std::wstring out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == L'\\' && i >= 2 && !out.empty() && out.back() == L'\\') continue;
        out += path[i];
    }
    return out;
}

bool IsWindows64Bit() {
    static int cached = -1;  // a plain value: the answer is the same for every thread
    if (cached < 0) cached = Is64BitOs() ? 1 : 0;
    return cached == 1;
}

// Elevated, every file of the tool's road (cabinet, extraction, copy, ini)
// lies in the working folder, which no program of the user can reach or
// re-point: without one the road makes nothing and starts nothing.
bool ToolFilesHaveAPlace() { return !IsProcessElevated() || !ElevatedWorkFolder().empty(); }

// The cabinet and its extraction: the working folder when elevated, else
// the user's temporary folder.
std::wstring NewTempGuidPath(const wchar_t* extension) {
    std::wstring root = ElevatedWorkFolder();
    if (IsProcessElevated()) {
        if (root.empty()) return {};
    } else {
        wchar_t temp[MAX_PATH + 1] = {};
        DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH) return {};
        root = temp;
    }
    wchar_t guid[128];
    MakeGuidString(guid);
    return JoinPath(root, guid) + extension;
}

// A PE image first; the trust check then needs no second look at that.
bool IsTrustedTool(const std::wstring& path) {
    CHeldFile tool(path.c_str());
    return tool.IsHeld() && IsHeldPeFile(tool.Handle()) && VerifyHeldFileTrust(tool.Handle(), FALSE, nullptr);
}

bool LaunchTrusted(const std::wstring& program, const std::wstring& appData) {
    std::wstring path = program;
    if (PathIsRelativeW(path.c_str())) {
        std::wstring own = GetOwnModulePath(1024);
        size_t slash = own.find_last_of(L"\\/");
        if (slash == std::wstring::npos) return false;
        path = JoinPath(own.substr(0, slash), path);
        if (path.size() >= 1024) return false;
    }
    // Held without write or delete sharing from the check until the
    // process exists: the tool started is the one checked. Only a PE image
    // is started.
    CHeldFile tool(path.c_str());
    if (!tool.IsHeld() || !IsHeldPeFile(tool.Handle()) || !EnsureHeldFileTrusted(tool.Handle(), path.c_str(), FALSE))
        return false;
#ifdef ZEQ_TEST_BUILD
    seam::HeldFileChecked(path);
#endif
    // Elevated, the tool reads its ini under the APPDATA it is given: the
    // working folder's, where the ini was written.
    return StartCheckedProgram(path, L"", path.substr(0, path.find_last_of(L"\\/")), nullptr,
                               {{L"APPDATA", appData}});
}

// Shared by the waiting side and the transfer thread; the last one to let
// go frees it. A transfer that outlives the wait removes its own file.
struct DownloadJob {
    LONG refs = 2;
    LONG abandoned = 0;
    bool ok = false;
    std::wstring target;
    std::wstring url;
};

void ReleaseJob(DownloadJob* job) {
    if (InterlockedDecrement(&job->refs) == 0) delete job;
}

unsigned __stdcall DownloadThread(void* param) {
    auto* job = static_cast<DownloadJob*>(param);
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    using DownloadFn = HRESULT(WINAPI*)(IUnknown*, LPCWSTR, LPCWSTR, DWORD, void*);
    using DeleteCacheFn = BOOL(WINAPI*)(LPCWSTR);
    HMODULE urlmon = LoadSystemLibrary(L"urlmon.dll");
    HMODULE wininet = LoadSystemLibrary(L"wininet.dll");
    auto download = urlmon ? (DownloadFn)(void*)GetProcAddress(urlmon, "URLDownloadToFileW") : nullptr;
    auto deleteCache = wininet ? (DeleteCacheFn)(void*)GetProcAddress(wininet, "DeleteUrlCacheEntryW") : nullptr;
    if (download) {
        if (deleteCache) deleteCache(job->url.c_str());
        if (download(nullptr, job->url.c_str(), job->target.c_str(), 0, nullptr) >= 0) job->ok = true;
        if (job->abandoned) DeleteFileW(job->target.c_str());
    }
    if (SUCCEEDED(com)) CoUninitialize();
    ReleaseJob(job);
    return 0;
}

}  // namespace

#ifdef ZEQ_TEST_BUILD
namespace seam {
void SetFirstmendDownloadWait(DWORD ms) { g_downloadWaitMs = ms ? ms : kDownloadWaitMs; }
}  // namespace seam
#endif

namespace {
std::wstring IniUnder(const std::wstring& appData) {
    return CollapseBackslashes(appData + L"\\ZeqFirstmend\\Firstmend.ini");
}
}  // namespace

std::wstring FirstmendIniPath() {
    std::wstring appData;
    if (!ToolFilesHaveAPlace() || !RoamingAppDataFolder(&appData) || appData.empty()) return {};
    return IniUnder(appData);
}

bool DownloadFirstmend(std::wstring* cabinetPath, HANDLE stop) {
    cabinetPath->clear();
    auto* job = new DownloadJob;
    job->target = NewTempGuidPath(L".cab");
    std::wstring plain = std::wstring(ZEQ_SETTING_FIRSTMEND_HOST) + (IsWindows64Bit() ? kCab64 : kCab32);
    std::wstring signedUrl;
    job->url = BuildSignedDownloadUrl(plain, ZEQ_SETTING_FIRSTMEND_SIGN_HOST, &signedUrl) ? signedUrl : plain;
    if (job->target.empty()) {
        delete job;
        return false;
    }

    uintptr_t t = _beginthreadex(nullptr, 0, DownloadThread, job, 0, nullptr);
    if (!t) {
        delete job;
        return false;
    }
    HANDLE thread = reinterpret_cast<HANDLE>(t);
    const HANDLE ends[] = {thread, stop};
    bool ended = WaitForMultipleObjects(stop ? 2 : 1, ends, FALSE, DownloadWaitMs()) == WAIT_OBJECT_0;
    CloseHandle(thread);
    bool ok = false;
    if (ended) {
        ok = job->ok;
        if (ok) *cabinetPath = job->target;
    } else {
        // Out of time, or stopped. Killing a thread inside the network stack
        // could leave its locks held; it is left to finish and clean up
        // after itself.
        InterlockedExchange(&job->abandoned, 1);
    }
    ReleaseJob(job);
    return ok;
}

bool RunFirstmend(const std::wstring& folder) {
    if (!ToolFilesHaveAPlace()) return false;
    std::wstring tool = CollapseBackslashes(folder + L"\\Firstmend.exe");
    std::wstring appData;
    if (!RoamingAppDataFolder(&appData)) return false;
    // Elevated, the ini and the copy lie in the working folder's application
    // data, and the tool is started with that as its own: the user's ini,
    // a name any program of theirs can link anywhere, is never written.
    if (!appData.empty()) {
        const std::wstring ini = IniUnder(appData);
        // The profile functions do not make folders.
        SHCreateDirectoryExW(nullptr, ini.substr(0, ini.find_last_of(L'\\')).c_str(), nullptr);
        WritePrivateProfileStringW(L"Main", L"PromptCP", L"0", ini.c_str());
    }
    if (!IsTrustedTool(tool)) return false;

    std::wstring copy;
    std::wstring copyFolder;
    if (MakeUniquePathUnder(appData, false, &copyFolder)) {
        SHCreateDirectoryExW(nullptr, copyFolder.c_str(), nullptr);
        copy = JoinPath(copyFolder, L"Firstmend.exe");
        DeleteFileW(copy.c_str());
        // Made new: a name somebody put there meanwhile is never written
        // through.
        CopyFileW(tool.c_str(), copy.c_str(), TRUE);
    }
    if (!copy.empty() && PathFileExistsW(copy.c_str())) return LaunchTrusted(copy, appData);
    if (PathFileExistsW(tool.c_str())) return LaunchTrusted(tool, appData);
    return false;
}

bool RunFirstmendTool(HANDLE stop) {
    wchar_t installed[261] = {};
    DWORD size = sizeof installed - sizeof(wchar_t);
    if (!ToolFilesHaveAPlace()) return false;
    // The 32-bit view, as the 32-bit installer has always read it.
    if (ReadRegistryString32(HKEY_LOCAL_MACHINE, kConsumerAppPathKey, L"Path", installed, &size) == ERROR_SUCCESS &&
        installed[0]) {
        // Elevated, the product's folder is taken only as its own folder
        // would be: no link on its way, on a root that keeps users out.
        const std::wstring firstaid = JoinPath(installed, L"firstaid");
        std::wstring tool = JoinPath(installed, L"firstaid\\firstmend.exe");
        if ((!IsProcessElevated() || IsProductFolderPathSafe(firstaid)) && IsTrustedTool(tool))
            return RunFirstmend(firstaid);
    }

    std::wstring cabinet;
    if (!DownloadFirstmend(&cabinet, stop) || !PathFileExistsW(cabinet.c_str())) return false;
    if (StopRequested(stop)) {
        DeleteFileW(cabinet.c_str());
        return false;
    }
    std::wstring folder = NewTempGuidPath(L"");
    if (!folder.empty()) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    bool extracted = !folder.empty() && PathIsDirectoryW(folder.c_str()) &&
                     ExtractCabFile(cabinet.c_str(), folder.c_str());
    DeleteFileW(cabinet.c_str());
    if (!extracted || !PathFileExistsW(JoinPath(folder, L"Firstmend.exe").c_str())) return false;
    return RunFirstmend(folder);
}
