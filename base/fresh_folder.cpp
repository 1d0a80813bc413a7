#include "fresh_folder.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "exit_cleanup.h"
#include "os_facts.h"
#include "paths.h"
#include "safe_delete.h"
#include "scoped_handle.h"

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
// SetBootDeleteFolder's folder (empty: none set) and whether it takes any.
struct BootDeletes {
    std::wstring folder;
    bool allowed = true;
};
BootDeletes& BootDeleteFolder() {
    static BootDeletes deletes;
    return deletes;
}

// Whether a program started to run from the fresh folders (the setup
// program, the viewer, the first-aid tool) still runs. Asked without
// waiting: the removals run on the road that ends the process, the UI
// thread among them, and a setup program that reports with SendMessageW
// waits for that thread while it runs.
bool ProgramsStillRun() {
    std::lock_guard<std::mutex> hold(Lock());
    auto& programs = ProgramsInFolders();
    for (auto it = programs.begin(); it != programs.end();) {
        if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            it = programs.erase(it);
        } else {
            ++it;
        }
    }
    return !programs.empty();
}

void RemoveMarkedFolders() {
    std::vector<std::wstring> folders;
    {
        std::lock_guard<std::mutex> hold(Lock());
        folders.swap(FoldersToRemove());
    }
    for (const std::wstring& folder : folders) RemoveFreshTree(folder);
}

}  // namespace

bool PathHasReparsePoint(const std::wstring& path) { return FullPathHasReparsePoint(FullPathOf(path)); }

bool FullPathHasReparsePoint(const std::wstring& full) {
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

void ForgetFreshFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> hold(Lock());
    auto& folders = FreshFolders();
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
}

bool IsInFreshFolder(const std::wstring& path) {
    std::wstring full = FullPathOf(path);
    if (full.empty()) return false;
    std::lock_guard<std::mutex> hold(Lock());
    for (const std::wstring& folder : FreshFolders())
        if (IsPathAtOrUnder(full, folder)) return true;
    return false;
}

void SetBootDeleteFolder(const std::wstring& folder, bool deletesAllowed) {
    std::lock_guard<std::mutex> hold(Lock());
    BootDeleteFolder() = {folder, folder.empty() || deletesAllowed};
}

bool ScheduleDeleteAtReboot(const std::wstring& path) {
    if (!IsInFreshFolder(path) || PathHasReparsePoint(path)) return false;
    BootDeletes only;
    {
        std::lock_guard<std::mutex> hold(Lock());
        only = BootDeleteFolder();
    }
    if (!only.allowed || (!only.folder.empty() && !IsPathAtOrUnder(FullPathOf(path), only.folder))) return false;
    CScopedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.Get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    if (!HandleIsAtPath(file.Get(), path)) return false;
    return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

bool RecordProgramInFreshFolders(void* process) {
    HANDLE own = nullptr;
    if (!process || !DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0))
        return false;
    ProgramsStillRun();  // those that have ended are forgotten
    std::lock_guard<std::mutex> hold(Lock());
    ProgramsInFolders().push_back(own);
    return true;
}

// A folder that a running program may still read from or write into is
// never deleted beneath it: it is left whole, inside the working folder that
// only Administrators and SYSTEM can change, for the next boot where its
// root keeps users out, else for the next run's sweep alone.
void RemoveFreshTree(const std::wstring& folder) {
    if (ProgramsStillRun())
        ScheduleTreeDeleteAtReboot(folder);
    else
        DeleteTreeInPlace(folder, TreeLeftovers::DeleteAtReboot);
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
