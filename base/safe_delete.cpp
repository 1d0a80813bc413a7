#include "safe_delete.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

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

// The native API's OBJECT_ATTRIBUTES and IO_STATUS_BLOCK, and the create
// options of a new folder opened as it is made.
struct NativeName {
    USHORT length, maximumLength;
    wchar_t* buffer;
};
struct ObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    NativeName* objectName;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
};
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kFileCreate = 2;
constexpr ULONG kFileDirectoryFile = 0x1, kFileSynchronousIoNonAlert = 0x20, kFileOpenForBackupIntent = 0x4000,
                kFileOpenReparsePoint = 0x200000;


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
    BY_HANDLE_FILE_INFORMATION info;
    const bool removed =
        GetFileInformationByHandle(link, &info) && IsReparsePoint(info.dwFileAttributes) && DeleteOnClose(link);
    CloseHandle(link);  // the link goes with its last handle
    return removed;
}

// A read-only file that belongs to the tree alone loses that attribute
// through the handle that then deletes it.
bool ClearReadOnlyThrough(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || info.nNumberOfLinks != 1)
        return false;
    BasicInformation basic = {};
    const DWORD rest = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
    basic.fileAttributes = rest ? rest : FILE_ATTRIBUTE_NORMAL;  // zero would mean "unchanged"
    return SetInformation(file, &basic, sizeof basic, kFileBasicInformation) >= 0;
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
    BY_HANDLE_FILE_INFORMATION info;
    const bool cleared = GetFileInformationByHandle(file, &info) && ClearReadOnlyThrough(file, info);
    CloseHandle(file);
    return cleared;
}

// The entry opened for its removal: its own object, a link as a link, held
// without delete sharing from its check until it goes.
HANDLE OpenEntryForRemoval(const std::wstring& path) {
    return CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The names in the folder that handle has open, listed through that handle
// (the native call, on every version): a listing opened again by name
// would have to share the delete access the holder keeps for itself.
// *complete false when the listing broke off.
std::vector<std::wstring> NamesInHeldFolder(HANDLE folder, bool* complete) {
    struct DirectoryInformation {  // FILE_DIRECTORY_INFORMATION
        ULONG nextEntryOffset, fileIndex;
        LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime, endOfFile, allocationSize;
        ULONG fileAttributes, fileNameLength;
        wchar_t fileName[1];
    };
    using QueryFn = LONG(NTAPI*)(HANDLE, HANDLE, void*, void*, IoStatusBlock*, void*, ULONG, int, BOOLEAN, void*,
                                 BOOLEAN);
    static const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryDirectoryFile")));
    constexpr int kFileDirectoryInformation = 1;
    constexpr LONG kNoMoreFiles = LONG(0x80000006);
    std::vector<std::wstring> names;
    if (!query) {
        *complete = false;
        return names;
    }
    std::vector<ULONGLONG> buffer(8192);  // 64 KiB, aligned for the entries
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IoStatusBlock io = {};
        const LONG status = query(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                                  ULONG(buffer.size() * sizeof(ULONGLONG)), kFileDirectoryInformation, FALSE, nullptr,
                                  restart);
        if (status == kNoMoreFiles) break;
        if (status < 0) {
            *complete = false;
            break;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (ULONG at = 0;;) {
            const auto* entry = reinterpret_cast<const DirectoryInformation*>(bytes + at);
            std::wstring name(entry->fileName, entry->fileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(name);
            if (!entry->nextEntryOffset) break;
            at += entry->nextEntryOffset;
        }
    }
    return names;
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

void* MakeFolderOpen(const std::wstring& level, void* descriptor, unsigned long* error) {
    using CreateFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, ObjectAttributes*, IoStatusBlock*, LARGE_INTEGER*, ULONG,
                                  ULONG, ULONG, ULONG, void*, ULONG);
    using StatusFn = ULONG(NTAPI*)(LONG);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto create =
        reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
    static const auto toError =
        reinterpret_cast<StatusFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (!create || !toError) {
        *error = ERROR_PROC_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::wstring native = level.compare(0, 2, L"\\\\") == 0 ? L"\\??\\UNC" + level.substr(1) : L"\\??\\" + level;
    if (native.size() * sizeof(wchar_t) >= 0xfffe) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return INVALID_HANDLE_VALUE;
    }
    NativeName name = {USHORT(native.size() * sizeof(wchar_t)), USHORT(native.size() * sizeof(wchar_t)), &native[0]};
    ObjectAttributes attributes = {sizeof attributes, nullptr, &name, kObjCaseInsensitive,
                                   descriptor, nullptr};
    IoStatusBlock io = {};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const LONG status = create(&handle, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                               &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               kFileCreate,
                               kFileDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenForBackupIntent |
                                   kFileOpenReparsePoint,
                               nullptr, 0);
    if (status < 0) {
        *error = toError(status);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool DeleteOnClose(void* handle) {
    BOOLEAN deleteFile = TRUE;  // FILE_DISPOSITION_INFORMATION
    return SetInformation(handle, &deleteFile, sizeof deleteFile, kFileDispositionInformation) >= 0;
}

bool RemoveHeldTree(void* folder, const std::wstring& path) {
    bool all = true;
    for (const std::wstring& entry : NamesInHeldFolder(folder, &all)) {
        const std::wstring name = path + L"\\" + entry;
        HANDLE held = OpenEntryForRemoval(name);
        if (held == INVALID_HANDLE_VALUE) {
            all = false;
            continue;
        }
        BY_HANDLE_FILE_INFORMATION info;
        bool gone = false;
        if (GetFileInformationByHandle(held, &info)) {
            if (IsReparsePoint(info.dwFileAttributes))
                gone = DeleteOnClose(held);  // the link itself, never what it points at
            else if (IsFolder(info.dwFileAttributes))
                gone = RemoveHeldTree(held, name);
            else
                gone = DeleteOnClose(held) || (ClearReadOnlyThrough(held, info) && DeleteOnClose(held));
        }
        CloseHandle(held);
        all = gone && all;
    }
    return all && DeleteOnClose(folder);
}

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
