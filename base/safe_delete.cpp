#include "safe_delete.h"

#include <windows.h>
#include <shellapi.h>

#include "fresh_folder.h"

namespace {

// The native API's FILE_BASIC_INFORMATION; times left at zero stay as they are.
struct BasicInformation {
    LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime;
    ULONG fileAttributes;
};
struct IoStatusBlock {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
constexpr int kFileBasicInformation = 4;
constexpr int kFileDispositionInformation = 13;

// SetFileInformationByHandle is not on XP; the native call is on every
// version.
LONG SetInformation(HANDLE file, void* information, ULONG size, int informationClass) {
    using SetInformationFileFn = LONG(NTAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
    static const auto set = reinterpret_cast<SetInformationFileFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    IoStatusBlock io = {};
    return set ? set(file, &io, information, size, informationClass) : -1;
}

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Deletes a reparse point through a handle opened on the link itself, and
// only when that handle shows the reparse point: a system that follows the
// link on open (Wine does) would otherwise delete the folder it points at
// once that is empty.
bool RemoveLink(const std::wstring& path) {
    HANDLE link = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return false;
    bool removed = false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(link, &info) && IsReparsePoint(info.dwFileAttributes)) {
        BOOLEAN deleteFile = TRUE;  // FILE_DISPOSITION_INFORMATION
        removed = SetInformation(link, &deleteFile, sizeof deleteFile, kFileDispositionInformation) >= 0;
    }
    CloseHandle(link);  // the link goes with its last handle
    return removed;
}

// Clears read-only on a file that belongs to the tree alone. The check and
// the change go through one handle opened on the name itself: a link, a
// second name of a file elsewhere, or a file swapped in after the listing
// never passes the change on; SetFileAttributesW would follow a link.
bool ClearOwnReadOnly(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool cleared = false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && info.nNumberOfLinks == 1) {
        BasicInformation basic = {};
        DWORD rest = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
        basic.fileAttributes = rest ? rest : FILE_ATTRIBUTE_NORMAL;  // zero would mean "unchanged"
        cleared = SetInformation(file, &basic, sizeof basic, kFileBasicInformation) >= 0;
    }
    CloseHandle(file);
    return cleared;
}

class TreeDelete {
public:
    explicit TreeDelete(TreeLeftovers leftovers, bool scheduleOnly = false)
        : leftovers_(leftovers), scheduleOnly_(scheduleOnly) {}

    // path was listed as a folder that is no reparse point.
    bool DeleteFolder(const std::wstring& path) {
        // Held open, without delete sharing, from the check until the listing
        // is done: nobody can rename the folder away and put a link in its
        // place while its entries are deleted by name.
        HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE) {
            // Not entered unchecked; an empty folder (or a link) still goes.
            if (!scheduleOnly_ && RemoveDirectoryW(path.c_str())) return true;
            Leftover(path);
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(folder, &info)) info.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
        if (IsReparsePoint(info.dwFileAttributes) || !IsFolder(info.dwFileAttributes)) {
            // Replaced since the listing: whatever is there now is only a name in this tree.
            CloseHandle(folder);
            if (IsReparsePoint(info.dwFileAttributes)) return !scheduleOnly_ && RemoveLink(path);
            return DeleteTreeFile(path);
        }
        bool all = true;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!wcscmp(entry.cFileName, L".") || !wcscmp(entry.cFileName, L"..")) continue;
                all = DeleteEntry(path + L"\\" + entry.cFileName, entry.dwFileAttributes) && all;
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        CloseHandle(folder);
        if (!scheduleOnly_ && RemoveDirectoryW(path.c_str())) return true;
        Leftover(path);
        return false;
    }

private:
    bool DeleteEntry(const std::wstring& path, DWORD attributes) {
        // A link is never scheduled for the boot: what deletes it then may follow it.
        if (IsReparsePoint(attributes)) return !scheduleOnly_ && RemoveLink(path);
        if (IsFolder(attributes)) return DeleteFolder(path);
        return DeleteTreeFile(path);
    }

    bool DeleteTreeFile(const std::wstring& path) {
        if (scheduleOnly_) {
            Leftover(path);
            return false;
        }
        if (DeleteFileW(path.c_str())) return true;
        if (GetLastError() == ERROR_ACCESS_DENIED && ClearOwnReadOnly(path) && DeleteFileW(path.c_str()))
            return true;
        Leftover(path);
        return false;
    }

    void Leftover(const std::wstring& path) const {
        if (leftovers_ == TreeLeftovers::DeleteAtReboot) ScheduleDeleteAtReboot(path);
    }

    TreeLeftovers leftovers_;
    bool scheduleOnly_;
};

}  // namespace

bool DeleteTreeInPlace(const std::wstring& folder, TreeLeftovers leftovers) {
    if (folder.empty()) return false;
    DWORD attributes = GetFileAttributesW(folder.c_str());  // the link's own, when it is one
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (IsReparsePoint(attributes)) return RemoveLink(folder);
    if (!IsFolder(attributes)) return false;
    return TreeDelete(leftovers).DeleteFolder(folder);
}

void ScheduleTreeDeleteAtReboot(const std::wstring& folder) {
    if (folder.empty()) return;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || IsReparsePoint(attributes) || !IsFolder(attributes)) return;
    TreeDelete(TreeLeftovers::DeleteAtReboot, true).DeleteFolder(folder);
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
