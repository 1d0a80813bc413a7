#include "admin_folder.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include "fresh_folder.h"
#include "os_facts.h"
#include "paths.h"
#include "safe_delete.h"
#include "scoped_handle.h"
#include "test_seams.h"

namespace {

const wchar_t kSystem[] = L"S-1-5-18";
const wchar_t kAdministrators[] = L"S-1-5-32-544";
const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const wchar_t kCreatorOwner[] = L"S-1-3-0";

// What lets an account put something into a folder, take it away or make
// the folder another's: every right but reading, listing and traversing.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                      FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"";
    std::wstring out = text;
    LocalFree(text);
    return out;
}

bool IsAdministrative(const std::wstring& sid) {
    return sid == kSystem || sid == kAdministrators || sid == kTrustedInstaller;
}

// The folder that is there now, opened without following a link: a folder
// of its own whose owner and DACL leave it to administrators.
bool FoundFolderIsAdminOnly(const std::wstring& folder) {
    CScopedHandle handle(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return handle.Valid() && HeldFolderIsAdminOnly(handle.Get(), folder);
}

enum class LevelPlace { Outside, ProgramFiles, Inside };

// Outside the Program Files folders, one of them, or strictly inside one.
LevelPlace PlaceOf(const std::wstring& level, const std::vector<std::wstring>& programFiles) {
    LevelPlace place = LevelPlace::Outside;
    for (const std::wstring& pf : programFiles) {
        if (!IsPathAtOrUnder(level, pf)) continue;
        if (level.size() == pf.size()) return LevelPlace::ProgramFiles;
        place = LevelPlace::Inside;
    }
    return place;
}

bool IsMissingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

constexpr ACCESS_MASK kRootChangeRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// The owner is administrative and no allow entry grants any of rights to
// another account (CREATOR OWNER aside: what only administrators make is
// theirs). Deny entries only take away; allow entries of other forms are
// refused. Inherit-only entries count unless forItselfOnly. No DACL at all
// lets everybody in.
bool OnlyAdministratorsHold(void* descriptor, ACCESS_MASK rights, bool forItselfOnly) {
    if (!HasAdministrativeOwner(descriptor)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return false;
        if (forItselfOnly && (ace->AceFlags & INHERIT_ONLY_ACE)) continue;
        switch (ace->AceType) {
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_OBJECT_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: continue;
            case ACCESS_ALLOWED_ACE_TYPE: break;
            default: return false;  // an allow entry of a form not read here
        }
        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & rights)) continue;
        const std::wstring sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
        if (!IsAdministrative(sid) && sid != kCreatorOwner) return false;
    }
    return true;
}

void AddFolder(std::vector<std::wstring>* folders, const std::wstring& path) {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return;
    const std::wstring full = FullPathOf(path);
    if (full.empty()) return;
    for (const std::wstring& known : *folders)
        if (SamePathText(known, full)) return;
    folders->push_back(full);
}

}  // namespace

bool MakeAdminFolderDescriptor(void** descriptor) {
    // "D:P" keeps out what the parent hands down; every entry is inherited
    // by files and folders made inside. 0x1200a9 is read and execute
    // (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE).
    const wchar_t sddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;AU)";
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, descriptor, nullptr) != FALSE;
}

bool HasAdministrativeOwner(void* descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return descriptor && GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner &&
           IsAdministrative(SidText(owner));
}

bool ReadHeldSecurity(HANDLE handle, const std::wstring& path, std::vector<unsigned char>* descriptor) {
#ifdef ZEQ_TEST_BUILD
    std::wstring sddl;
    const bool fixed = seam::Get().folderSecurity ? true : seam::FolderSddlFromEnvironment(&sddl);
    if (fixed) {
        if (seam::Get().folderSecurity && !seam::Get().folderSecurity(path, &sddl)) return false;
        PSECURITY_DESCRIPTOR made = nullptr;
        ULONG size = 0;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, &size))
            return false;
        const auto* bytes = static_cast<const unsigned char*>(made);
        descriptor->assign(bytes, bytes + size);
        LocalFree(made);
        return true;
    }
#else
    (void)path;
#endif
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    GetKernelObjectSecurity(handle, wanted, nullptr, 0, &size);
    if (size == 0) return false;
    descriptor->assign(size, 0);
    return GetKernelObjectSecurity(handle, wanted, descriptor->data(), size, &size) != FALSE;
}

bool HeldIsPlainFolderAt(HANDLE handle, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && HandleIsAtPath(handle, path);
}

bool HeldFolderIsAdminOnly(HANDLE handle, const std::wstring& path) {
    std::vector<unsigned char> descriptor;
    return HeldIsPlainFolderAt(handle, path) && ReadHeldSecurity(handle, path, &descriptor) &&
           IsAdminOnlyDescriptor(descriptor.data());
}

bool IsAdminOnlyDescriptor(void* descriptor) {
    // Inherit-only entries count too: the setup program's files would carry
    // them.
    return OnlyAdministratorsHold(descriptor, kChangeRights, false);
}

std::vector<std::wstring> SystemProgramFilesFolders() {
    std::vector<std::wstring> folders;
#ifdef ZEQ_TEST_BUILD
    if (!seam::Get().programFilesFolder.empty()) {
        AddFolder(&folders, seam::Get().programFilesFolder);
        return folders;
    }
#endif
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
        wchar_t path[MAX_PATH + 1] = {};
        if (SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) AddFolder(&folders, path);
    }
    // Not the environment's ProgramFiles values: the user who started the
    // run set those.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ | view,
                          &key) != ERROR_SUCCESS)
            continue;
        for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir"}) {
            wchar_t value[MAX_PATH + 1] = {};
            DWORD type = 0, bytes = MAX_PATH * sizeof(wchar_t);
            if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) ==
                    ERROR_SUCCESS &&
                type == REG_SZ)
                AddFolder(&folders, value);
        }
        RegCloseKey(key);
    }
    return folders;
}

namespace {

std::vector<std::wstring> OutsideLevels(const std::wstring& full, const std::vector<std::wstring>& programFiles) {
    std::vector<std::wstring> outside;
    for (const std::wstring& level : PathLevelsOf(full))
        if (PlaceOf(level, programFiles) == LevelPlace::Outside) outside.push_back(level);
    return outside;
}

std::wstring RootOfFullPath(const std::wstring& full) {
    const size_t start = FirstLevelStart(full);
    if (start == std::wstring::npos) return {};
    std::wstring root = full.substr(0, start);
    if (root.back() != L'\\') root += L'\\';
    return root;
}

}  // namespace

std::vector<std::wstring> LevelsOutsideProgramFiles(const std::wstring& folder,
                                                    const std::vector<std::wstring>& programFiles) {
    return OutsideLevels(FullPathOf(folder), programFiles);
}

bool IsAdminGuardedRootDescriptor(void* descriptor) {
    // What only folders made inside inherit is theirs; the install folder's
    // levels get protected lists of their own.
    return OnlyAdministratorsHold(descriptor, kRootChangeRights, true);
}

std::wstring RootOfPath(const std::wstring& folder) { return RootOfFullPath(FullPathOf(folder)); }

bool RootKeepsAdminFolders(const std::wstring& root) {
    if (root.empty()) return false;
    DWORD flags = 0;
#ifdef ZEQ_TEST_BUILD
    if (seam::Get().volumeFlags) {
        if (!seam::Get().volumeFlags(root, &flags)) return false;
    } else
#endif
        if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return false;
    if (!(flags & FILE_PERSISTENT_ACLS)) return false;
    CScopedHandle handle(CreateFileW(root.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::vector<unsigned char> descriptor;
    return handle.Valid() && ReadHeldSecurity(handle.Get(), root, &descriptor) &&
           IsAdminGuardedRootDescriptor(descriptor.data());
}

namespace {

// A path with a root, no reparse point on it, and, when any level lies
// outside the Program Files folders, a root that keeps admin-only folders.
bool PathAndDriveKeepAdminFolders(const std::wstring& full, const std::vector<std::wstring>& programFiles) {
    if (FirstLevelStart(full) == std::wstring::npos || FullPathHasReparsePoint(full)) return false;
    return OutsideLevels(full, programFiles).empty() || RootKeepsAdminFolders(RootOfFullPath(full));
}

// IsAdminOnlyFolderPath, with the Program Files folders read by the caller.
bool IsAdminOnlyFullPathIn(const std::wstring& full, const std::vector<std::wstring>& programFiles) {
    if (!PathAndDriveKeepAdminFolders(full, programFiles)) return false;
    for (const std::wstring& level : PathLevelsOf(full)) {
        if (PlaceOf(level, programFiles) == LevelPlace::ProgramFiles) continue;
        const DWORD attributes = GetFileAttributesW(level.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Missing: it and all below it are made new, outside the
            // Program Files folders by CreateAdminOnlyFolder, inside them
            // by whoever fills the folder, inheriting theirs.
            return IsMissingError(GetLastError());
        }
        if (!FoundFolderIsAdminOnly(level)) return false;
    }
    return true;
}

// A level opened to be held: data access takes part in the sharing checks,
// so without delete sharing nobody renames or deletes it meanwhile; the
// link itself when it is one.
HANDLE OpenLevelToHold(const std::wstring& level) {
    return CreateFileW(level.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool HeldPasses(HANDLE handle, const std::wstring& level, LevelRule rule, bool made) {
    if (rule == LevelRule::AdminOnly && !made) return HeldFolderIsAdminOnly(handle, level);
    if (rule != LevelRule::AnyFolder) return HeldIsPlainFolderAt(handle, level);
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(made && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace

bool IsAdminOnlyFolderPath(const std::wstring& folder) { return IsAdminOnlyFullPath(FullPathOf(folder)); }

bool IsAdminOnlyFullPath(const std::wstring& full) { return IsAdminOnlyFullPathIn(full, SystemProgramFilesFolders()); }

bool IsProductFolderPathSafe(const std::wstring& folder) { return IsProductFullPathSafe(FullPathOf(folder)); }

bool IsProductFullPathSafe(const std::wstring& full) {
    return PathAndDriveKeepAdminFolders(full, SystemProgramFilesFolders());
}

DWORD CHeldLevels::Take(const std::wstring& level, SECURITY_ATTRIBUTES* security, LevelRule rule, bool* made) {
    DWORD error = 0;
    HANDLE handle = MakeFolderOpen(level, security ? security->lpSecurityDescriptor : nullptr, &error);
    *made = handle != INVALID_HANDLE_VALUE;
    if (!*made) {
        // Found (the system may say so by another error where this process
        // may not make folders), or not to be had.
        handle = OpenLevelToHold(level);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD opened = GetLastError();
            return error && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS ? error : opened;
        }
    }
    levels_.push_back({handle, level, *made});
    if (HeldPasses(handle, level, rule, *made)) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool file = GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!*made) {
        levels_.pop_back();
        CloseHandle(handle);
    }
    return file ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
}

DWORD CHeldLevels::TakePath(const std::wstring& full, SECURITY_ATTRIBUTES* security, LevelRule rule) {
    const size_t start = FirstLevelStart(full);
    if (start == std::wstring::npos) return ERROR_BAD_PATHNAME;
    if (full.size() <= start) return 0;  // a root is no level to make
    for (const std::wstring& level : PathLevelsOf(full)) {
        bool made = false;
        if (DWORD error = Take(level, security, rule, &made)) return error;
    }
    return 0;
}

void CHeldLevels::RemoveMade() {
    // Deepest first: a level goes only once what was made in it has gone.
    for (auto held = levels_.rbegin(); held != levels_.rend(); ++held) {
        if (held->made) RemoveHeldTree(held->handle, held->level);
        CloseHandle(held->handle);
    }
    levels_.clear();
}

void CHeldLevels::Release() {
    for (const Held& held : levels_) CloseHandle(held.handle);
    levels_.clear();
}

std::vector<std::wstring> CHeldLevels::Made() const {
    std::vector<std::wstring> made;
    for (const Held& held : levels_)
        if (held.made) made.push_back(held.level);
    return made;
}

bool CreateAdminOnlyFolder(const std::wstring& folder) {
    const std::wstring full = FullPathOf(folder);
    const std::vector<std::wstring> programFiles = SystemProgramFilesFolders();
    if (!IsAdminOnlyFullPathIn(full, programFiles)) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!MakeAdminFolderDescriptor(&descriptor)) return false;
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    // Held from their making or finding on; what this made goes again
    // through its handles unless all passes.
    CHeldLevels levels;
    bool ok = true;
    for (const std::wstring& level : OutsideLevels(full, programFiles)) {
        // Found: there before, or made by someone since it was checked; it
        // must pass as it is now.
        bool made = false;
        if (levels.Take(level, &security, LevelRule::AdminOnly, &made)) {
            ok = false;
            break;
        }
#ifdef ZEQ_TEST_BUILD
        if (made && seam::Get().adminLevelMade) seam::Get().adminLevelMade(level, descriptor);
#endif
    }
    LocalFree(descriptor);
    // Whatever else changed on the path meanwhile is found here.
    if (ok && !IsAdminOnlyFullPathIn(full, programFiles)) ok = false;
    if (ok) levels.Release();
    return ok;
}

bool CFolderLevelsHold::Hold(const std::wstring& folder, bool asItIs) {
    Release();
    const std::wstring full = FullPathOf(folder);
    if (FirstLevelStart(full) == std::wstring::npos) return false;
    const std::vector<std::wstring> programFiles = SystemProgramFilesFolders();
    for (const std::wstring& level : PathLevelsOf(full)) {
        const LevelPlace place = PlaceOf(level, programFiles);
        if (place == LevelPlace::ProgramFiles) continue;
        HANDLE handle = OpenLevelToHold(level);
        if (handle == INVALID_HANDLE_VALUE) {
            if (place == LevelPlace::Inside && IsMissingError(GetLastError())) return true;
            Release();
            return false;
        }
        handles_.push_back(handle);
        if (!(asItIs ? HeldIsPlainFolderAt(handle, level) : HeldFolderIsAdminOnly(handle, level))) {
            Release();
            return false;
        }
    }
    return true;
}

void CFolderLevelsHold::Release() {
    for (void* handle : handles_) CloseHandle(handle);
    handles_.clear();
}

CProbeLevelSecurity::CProbeLevelSecurity() {
    if (IsProcessElevated() && MakeAdminFolderDescriptor(&descriptor_)) attributes_.lpSecurityDescriptor = descriptor_;
}

CProbeLevelSecurity::~CProbeLevelSecurity() {
    if (descriptor_) LocalFree(descriptor_);
}
