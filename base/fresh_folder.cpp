#include "fresh_folder.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <mutex>
#include <vector>

#include "exit_cleanup.h"
#include "os_facts.h"
#include "paths.h"
#include "safe_delete.h"
#include "scoped_handle.h"
#include "test_seams.h"

namespace {

constexpr int kNameTries = 16;

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::wstring>& FreshFolders() {
    static std::vector<std::wstring> folders;
    return folders;
}
std::vector<std::wstring>& FoldersToRemove() {
    static std::vector<std::wstring> folders;
    return folders;
}
// Processes started from the fresh folders, duplicated for the wait.
std::vector<HANDLE>& ProgramsInFolders() {
    static std::vector<HANDLE> programs;
    return programs;
}

// The long form of an existing path: the temporary folder often comes in
// its short (8.3) form, the final path never does.
std::wstring LongPath(const std::wstring& path) {
    std::wstring full = FullPathOf(path);
    DWORD n = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (n == 0) return full;
    std::wstring out(n, L'\0');
    n = GetLongPathNameW(full.c_str(), &out[0], n);
    out.resize(n);
    return out;
}

bool IsUnder(const std::wstring& path, const std::wstring& folder) {
    if (path.size() < folder.size()) return false;
    if (!SamePathText(path.substr(0, folder.size()), folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == L'\\';
}

// The final path of what the handle has open, without the "\\?\" (or
// "\\?\UNC\") prefix; empty without GetFinalPathNameByHandleW (XP) or on
// failure.
std::wstring FinalPath(HANDLE file, bool* available) {
    using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    static const auto finalPath = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    *available = finalPath != nullptr;
    if (!finalPath) return {};
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = finalPath(file, buffer.data(), DWORD(buffer.size()), 0 /* FILE_NAME_NORMALIZED, VOLUME_NAME_DOS */);
        if (n == 0) return {};
        if (n < buffer.size()) {
            std::wstring out(buffer.data(), n);
            if (out.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + out.substr(8);
            if (out.compare(0, 4, L"\\\\?\\") == 0) return out.substr(4);
            return out;
        }
        buffer.resize(n + 1);
    }
}

// The elevated working folder: its path, the handle that holds it, and
// the temporary-folder settings it replaced.
struct WorkFolder {
    std::wstring path;
    HANDLE hold = nullptr;
    std::wstring oldTmp, oldTemp;
    bool hadTmp = false, hadTemp = false;
};
WorkFolder& Work() {
    static WorkFolder work;
    return work;
}

bool ReadVariable(const wchar_t* name, std::wstring* value) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return false;
    std::wstring out(n, L'\0');
    n = GetEnvironmentVariableW(name, &out[0], n);
    out.resize(n);
    *value = out;
    return true;
}

void ReleaseWorkFolderAtExit() { ReleaseElevatedWorkFolder(); }

// Whatever ended the wizard, a program still running from a folder keeps
// it: removed beneath it, its later loads and reads would find what anyone
// put in its place. Both removals wait, whichever of them runs first.
void WaitForProgramsInFolders() {
    std::vector<HANDLE> programs;
    {
        std::lock_guard<std::mutex> hold(Lock());
        programs.swap(ProgramsInFolders());
    }
    for (HANDLE program : programs) {
        WaitForSingleObject(program, INFINITE);
        CloseHandle(program);
    }
}

void RemoveMarkedFolders() {
    std::vector<std::wstring> folders;
    {
        std::lock_guard<std::mutex> hold(Lock());
        folders.swap(FoldersToRemove());
    }
    WaitForProgramsInFolders();
    for (const std::wstring& folder : folders) DeleteTreeInPlace(folder, TreeLeftovers::DeleteAtReboot);
}

}  // namespace

bool IsProcessElevated() {
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().elevated >= 0) return seam::Get().elevated != 0;
#endif
    // A filtered token names the group for deny only.
    return OwnTokenHasAdministrators(true);
}

bool PathHasReparsePoint(const std::wstring& path) {
    std::wstring full = FullPathOf(path);
    if (full.empty()) return true;
    // The first component that can be a link follows the root: "C:\", or
    // "\\server\share\".
    size_t at = 0;
    if (full.compare(0, 2, L"\\\\") == 0) {
        at = full.find(L'\\', 2);
        at = at == std::wstring::npos ? std::wstring::npos : full.find(L'\\', at + 1);
    } else {
        at = full.find(L'\\');
    }
    while (at != std::wstring::npos && at + 1 < full.size()) {
        size_t next = full.find(L'\\', at + 1);
        std::wstring prefix = full.substr(0, next);
        DWORD attributes = GetFileAttributesW(prefix.c_str());  // the link's own
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
        at = next;
    }
    return false;
}

bool CreateFreshFolder(const std::wstring& wanted, std::wstring* made) {
    std::wstring base = FullPathOf(wanted);
    if (base.empty()) return false;
    // The parent is checked before and the whole path after: a link put
    // in between is found the second time.
    const size_t cut = base.find_last_of(L'\\');
    if (cut == std::wstring::npos || PathHasReparsePoint(base.substr(0, cut + 1))) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!MakeFreshFolderDescriptor(&descriptor)) return false;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    std::wstring name = base;
    bool created = false;
    DWORD salt = GetTickCount() ^ (GetCurrentProcessId() << 12) ^ DWORD(reinterpret_cast<UINT_PTR>(&name));
    for (int i = 0; i < kNameTries && !created; ++i) {
        if (i > 0) {
            wchar_t suffix[16];
            swprintf(suffix, 16, L".%08lx", (unsigned long)(salt + i * 2654435761u));
            name = base + suffix;
        }
        if (CreateDirectoryW(name.c_str(), &security)) {
            created = true;
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    LocalFree(descriptor);
    if (!created) return false;
    if (PathHasReparsePoint(name)) {
        RemoveDirectoryW(name.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(Lock());
        FreshFolders().push_back(name);
    }
    if (made) *made = name;
    return true;
}

bool IsInFreshFolder(const std::wstring& path) {
    std::wstring full = FullPathOf(path);
    if (full.empty()) return false;
    std::lock_guard<std::mutex> hold(Lock());
    for (const std::wstring& folder : FreshFolders())
        if (IsUnder(full, folder)) return true;
    return false;
}

bool ScheduleDeleteAtReboot(const std::wstring& path) {
    if (!IsInFreshFolder(path) || PathHasReparsePoint(path)) return false;
    const std::wstring work = ElevatedWorkFolder();
    if (!work.empty() && !IsUnder(FullPathOf(path), work)) return false;
    CScopedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    bool available = false;
    std::wstring final = FinalPath(file.Get(), &available);
    if (available && !SamePathText(final, LongPath(path))) return false;
    return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

void KeepFreshFoldersWhileRunning(HANDLE process) {
    HANDLE own = nullptr;
    if (!process || !DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
        return;
    std::lock_guard<std::mutex> hold(Lock());
    auto& programs = ProgramsInFolders();
    // Those that have ended wait for nothing.
    for (auto it = programs.begin(); it != programs.end();) {
        if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            it = programs.erase(it);
        } else {
            ++it;
        }
    }
    programs.push_back(own);
}

void RemoveFreshFolderAtExit(const std::wstring& folder) {
    {
        std::lock_guard<std::mutex> hold(Lock());
        FoldersToRemove().push_back(folder);
    }
    AddExitCleanup(&RemoveMarkedFolders);
}

bool MakeFreshFolderDescriptor(void** descriptor) {
    // "D:P" protects the list from the parent's entries; each entry is
    // inherited by files and folders made inside.
    std::wstring sddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    if (!IsProcessElevated()) {
        std::vector<unsigned char> user = OwnTokenInformation(TokenUser);
        if (user.empty()) return false;
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return false;
        // Unelevated, the process may not name Administrators as the owner:
        // its own folders stay its own.
        sddl = std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + sid + L")";
        LocalFree(sid);
    }
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor,
                                                                nullptr) != FALSE;
}

std::wstring ElevatedWorkRootFor(const std::wstring& windowsFolder, bool systemTemp) {
    std::wstring root = windowsFolder;
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    return root + (systemTemp ? L"\\SystemTemp" : L"\\Temp");
}

std::wstring ElevatedWorkRoot() {
    wchar_t windows[MAX_PATH + 1] = {};
    UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    // Windows that have GetTempPath2W keep SystemTemp for SYSTEM and
    // Administrators alone; the older Temp lets users make names in it.
    const bool newer = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W") != nullptr;
    if (newer) {
        const std::wstring systemTemp = ElevatedWorkRootFor(windows, true);
        DWORD attributes = GetFileAttributesW(systemTemp.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return systemTemp;
    }
    return ElevatedWorkRootFor(windows, false);
}

bool CreateElevatedWorkFolder(const std::wstring& root, std::wstring* made) {
    if (root.empty() || PathHasReparsePoint(root)) return false;
    std::wstring folder;
    if (!CreateFreshFolder(root + L"\\ZeqInstaller", &folder)) return false;
    // Held without delete sharing: the folder cannot be renamed or deleted
    // while the run lasts. What the handle has open must be the folder just
    // made: no link, and at the path asked for. A handle without data
    // access would take no part in the sharing checks.
    HANDLE hold = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool ok = hold != INVALID_HANDLE_VALUE;
    if (ok) {
        BY_HANDLE_FILE_INFORMATION info;
        ok = GetFileInformationByHandle(hold, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
             !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        bool available = false;
        const std::wstring final = ok ? FinalPath(hold, &available) : std::wstring();
        if (ok && available && !SamePathText(final, LongPath(folder))) ok = false;
    }
    const std::wstring appData = folder + L"\\AppData";
    if (ok) ok = CreateDirectoryW(appData.c_str(), nullptr) && !PathHasReparsePoint(appData);
    if (!ok) {
        if (hold != INVALID_HANDLE_VALUE) CloseHandle(hold);
        RemoveDirectoryW(appData.c_str());
        RemoveDirectoryW(folder.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(Lock());
        Work().path = folder;
        Work().hold = hold;
    }
    AddExitCleanup(&ReleaseWorkFolderAtExit);
    if (made) *made = folder;
    return true;
}

bool UseElevatedWorkFolder() {
    if (!IsProcessElevated() || !ElevatedWorkFolder().empty()) return true;
    WorkFolder& work = Work();
    work.hadTmp = ReadVariable(L"TMP", &work.oldTmp);
    work.hadTemp = ReadVariable(L"TEMP", &work.oldTemp);
    std::wstring folder;
    if (!CreateElevatedWorkFolder(ElevatedWorkRoot(), &folder)) return false;
    // GetTempPathW reads TMP first, then TEMP; children inherit both.
    if (!SetEnvironmentVariableW(L"TMP", folder.c_str()) || !SetEnvironmentVariableW(L"TEMP", folder.c_str())) {
        ReleaseElevatedWorkFolder();
        return false;
    }
    return true;
}

std::wstring ElevatedWorkFolder() {
    std::lock_guard<std::mutex> hold(Lock());
    return Work().path;
}

void ReleaseElevatedWorkFolder() {
    WorkFolder work;
    {
        std::lock_guard<std::mutex> hold(Lock());
        std::swap(work, Work());
    }
    if (work.path.empty()) return;
    DropExitCleanup(&ReleaseWorkFolderAtExit);
    std::wstring now;
    if (ReadVariable(L"TMP", &now) && SamePathText(now, work.path))
        SetEnvironmentVariableW(L"TMP", work.hadTmp ? work.oldTmp.c_str() : nullptr);
    if (ReadVariable(L"TEMP", &now) && SamePathText(now, work.path))
        SetEnvironmentVariableW(L"TEMP", work.hadTemp ? work.oldTemp.c_str() : nullptr);
    WaitForProgramsInFolders();
    if (work.hold) CloseHandle(work.hold);
    DeleteTreeInPlace(work.path, TreeLeftovers::DeleteAtReboot);
}

bool RoamingAppDataFolder(std::wstring* out) {
    const std::wstring work = ElevatedWorkFolder();
    if (!work.empty()) {
        *out = work + L"\\AppData";
        return true;
    }
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE)) return false;
    *out = path;
    return true;
}
