#include "work_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>
#include <vector>

#include "admin_folder.h"
#include "exit_cleanup.h"
#include "fresh_folder.h"
#include "os_facts.h"
#include "paths.h"
#include "safe_delete.h"
#include "test_seams.h"

namespace {

// Names tried when the folder made is gone or another's by its hold.
constexpr int kHoldTries = 4;

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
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

bool IsWorkFolderName(const std::wstring& name) {
    // CreateFreshFolder's names for the working folder: the wanted one, or
    // it with "." and eight hex digits.
    const std::wstring base = L"ZeqInstaller";
    if (name.size() < base.size() || !SamePathText(name.substr(0, base.size()), base)) return false;
    if (name.size() == base.size()) return true;
    if (name.size() != base.size() + 9 || name[base.size()] != L'.') return false;
    return name.find_first_not_of(L"0123456789abcdefABCDEF", base.size() + 1) == std::wstring::npos;
}

constexpr wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

// The boot's pending renames as the list holds them now: pairs of
// strings, the first with the NT prefix; a delete's second is empty. Read
// by their lengths, as an empty string ends nothing here. False when there
// is no list to read.
bool ReadPendingRenames(HKEY key, std::vector<std::wstring>* items) {
    items->clear();
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, kPendingRenames, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || !size)
        return false;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key, kPendingRenames, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return false;
    const wchar_t* end = buffer.data() + size / sizeof(wchar_t);
    for (const wchar_t* p = buffer.data(); p < end; p += wcslen(p) + 1) items->push_back(p);
    return true;
}

// The pairs of items that are no delete of a path under folder; *dropped
// says whether any was.
std::vector<std::wstring> KeptPendingRenames(const std::vector<std::wstring>& items, const std::wstring& folder,
                                             bool* dropped) {
    std::vector<std::wstring> kept;
    *dropped = false;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        std::wstring source = items[i];
        if (source.compare(0, 4, L"\\??\\") == 0) source = source.substr(4);
        if (items[i + 1].empty() && IsPathAtOrUnder(source, folder)) {
            *dropped = true;
            continue;
        }
        kept.push_back(items[i]);
        kept.push_back(items[i + 1]);
    }
    return kept;
}

// items become the list; none at all: no list.
void WritePendingRenames(HKEY key, const std::vector<std::wstring>& items) {
    if (items.empty()) {
        RegDeleteValueW(key, kPendingRenames);
        return;
    }
    std::vector<wchar_t> out;
    for (const std::wstring& item : items) {
        out.insert(out.end(), item.begin(), item.end());
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    RegSetValueExW(key, kPendingRenames, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(out.data()),
                   DWORD(out.size() * sizeof(wchar_t)));
}

// The boot's deletes of paths under folder leave the list: once folder is
// gone its name is free again, and under the Windows folder's Temp a user
// may make it anew, links inside, for the boot to follow. Every other entry
// stays, also one that another program added while this one worked: the
// list is read again right before it is written (each boot rename that
// anyone schedules rewrites the whole value).
void DropPendingDeletesUnder(const std::wstring& folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return;
    std::vector<std::wstring> items;
    bool dropped = false;
    // This read only tells whether there is anything to drop; what is
    // written is the list read again right before the write.
    if (ReadPendingRenames(key, &items)) KeptPendingRenames(items, folder, &dropped);
    if (dropped) {
#ifdef ZEQ_TEST_BUILD
        if (seam::Get().pendingRenamesRead) seam::Get().pendingRenamesRead();
#endif
        if (ReadPendingRenames(key, &items)) {
            const std::vector<std::wstring> kept = KeptPendingRenames(items, folder, &dropped);
            if (dropped) WritePendingRenames(key, kept);
        }
    }
    RegCloseKey(key);
}

}  // namespace

bool KeepWorkFolderWhileRunning(HANDLE process) {
    if (!RecordProgramInFreshFolders(process)) return false;
    std::lock_guard<std::mutex> hold(Lock());
    if (!Work().hold) return true;
    // The program holds the working folder as this process does, for as
    // long as it runs, whenever this process ends: nobody renames it away
    // meanwhile, and the next run sees that it is still in use.
    HANDLE theirs = nullptr;
    return DuplicateHandle(GetCurrentProcess(), Work().hold, process, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS) !=
           FALSE;
}

void RemoveLeftWorkFolders(const std::wstring& root) {
    if (root.empty() || PathHasReparsePoint(root)) return;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((root + L"\\ZeqInstaller*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> left;
    do {
        // A link of that name, or a file, is nothing of a run's.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsWorkFolderName(entry.cFileName))
            left.push_back(root + L"\\" + entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    for (const std::wstring& folder : left) {
        // Asking for delete access fails while anyone holds the folder
        // without delete sharing: a run, or a program a run started, that
        // still goes on.
        HANDLE probe = CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (probe == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        std::vector<unsigned char> descriptor;
        // Only what an elevated run made: a user may make names in the
        // Windows folder's Temp, never folders owned by administrators.
        const bool ours = GetFileInformationByHandle(probe, &info) &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          ReadHeldSecurity(probe, folder, &descriptor) && HasAdministrativeOwner(descriptor.data());
        CloseHandle(probe);
        if (!ours) continue;
        if (DeleteTreeInPlace(folder, TreeLeftovers::Keep)) DropPendingDeletesUnder(folder);
    }
}

std::wstring ElevatedWorkRootFor(const std::wstring& windowsFolder, bool systemTemp) {
    std::wstring root = windowsFolder;
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    return root + (systemTemp ? L"\\SystemTemp" : L"\\Temp");
}

WorkRoot ElevatedWorkRoot() {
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
            return {systemTemp, true};
    }
    return {ElevatedWorkRootFor(windows, false), false};
}

bool CreateElevatedWorkFolder(const WorkRoot& root, std::wstring* made) {
    if (root.path.empty() || PathHasReparsePoint(root.path)) return false;
    std::wstring folder;
    HANDLE hold = INVALID_HANDLE_VALUE;
    for (int i = 0; i < kHoldTries && hold == INVALID_HANDLE_VALUE; ++i) {
        if (!CreateFreshFolder(root.path + L"\\ZeqInstaller", &folder)) return false;
        // Held without delete sharing: the folder cannot be renamed or
        // deleted while the run lasts. A handle without data access would
        // take no part in the sharing checks.
        hold = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // What the handle has open must be the folder just made, as the
        // sweep takes it: no link, at the path asked for, and still the
        // administrators' alone. Between the making and the hold another
        // elevated run (in another logon session, which the instance mutex
        // does not reach) may have swept it away and a user made the name
        // again. Such a folder is not ours to delete: another name is tried.
        if (hold != INVALID_HANDLE_VALUE && !HeldFolderIsAdminOnly(hold, folder)) {
            CloseHandle(hold);
            hold = INVALID_HANDLE_VALUE;
        }
        if (hold == INVALID_HANDLE_VALUE) ForgetFreshFolder(folder);
    }
    if (hold == INVALID_HANDLE_VALUE) return false;
    const std::wstring appData = folder + L"\\AppData";
    if (!CreateDirectoryW(appData.c_str(), nullptr) || PathHasReparsePoint(appData)) {
        CloseHandle(hold);
        RemoveDirectoryW(appData.c_str());
        RemoveDirectoryW(folder.c_str());
        ForgetFreshFolder(folder);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(Lock());
        Work().path = folder;
        Work().hold = hold;
    }
    SetBootDeleteFolder(folder, root.keepsUsersOut);
    AddExitCleanup(&ReleaseWorkFolderAtExit);
    if (made) *made = folder;
    return true;
}

bool UseElevatedWorkFolder() {
    if (!IsProcessElevated() || !ElevatedWorkFolder().empty()) return true;
    // One instance at a time: what is there now, ended runs left.
    const WorkRoot root = ElevatedWorkRoot();
    RemoveLeftWorkFolders(root.path);
    WorkFolder& work = Work();
    work.hadTmp = ReadVariable(L"TMP", &work.oldTmp);
    work.hadTemp = ReadVariable(L"TEMP", &work.oldTemp);
    std::wstring folder;
    if (!CreateElevatedWorkFolder(root, &folder)) return false;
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
    if (work.hold) CloseHandle(work.hold);
    // Under the rule of its root to the end: where users may make names no
    // boot delete is scheduled for what stays.
    RemoveFreshTree(work.path);
    SetBootDeleteFolder(L"", true);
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
