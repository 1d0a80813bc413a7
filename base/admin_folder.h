// Folders that only administrators can change, for an elevated run that
// puts code there which later runs as SYSTEM. Outside the system's own
// Program Files folders an ordinary user may make folders (at the root of
// the system drive, anywhere a root of another NTFS drive allows), and what
// is made at such a place inherits change rights for every user. So there
// a folder is made new with a protected DACL of its own, and one that is
// found already is taken only when no user may change it; its DACL is never
// changed. No component of the path may be a link.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The descriptor each made level gets (LocalFree it): owner Administrators,
// a protected DACL inherited by all that is made inside: full control for
// SYSTEM and Administrators, read and execute for Users and Authenticated
// Users. False on failure.
bool MakeAdminFolderDescriptor(void** descriptor);

// A found folder's descriptor (owner and DACL) leaves it to administrators:
// its owner is SYSTEM, Administrators or TrustedInstaller, its DACL is
// present, and no entry lets anyone else write into it, delete it or change
// its DACL or owner, whether for the folder itself or only for what is made
// inside (CREATOR OWNER aside: what only administrators make is theirs).
// Deny entries only take away; allow entries of other kinds are refused.
bool IsAdminOnlyDescriptor(void* descriptor);

// The descriptor's owner is SYSTEM, Administrators or TrustedInstaller:
// an owner may always rewrite the DACL, and only administrators can make
// one of these a folder's owner.
bool HasAdministrativeOwner(void* descriptor);

// The owner and DACL of what handle has open, read from the handle itself
// (path names it for the tests, which fix what Wine cannot keep). False
// when they cannot be read.
bool ReadHeldSecurity(HANDLE handle, const std::wstring& path, std::vector<unsigned char>* descriptor);

// What handle has open, opened without following a link, is a folder of
// its own (no reparse point) at path itself (HandleIsAtPath).
bool HeldIsPlainFolderAt(HANDLE handle, const std::wstring& path);

// HeldIsPlainFolderAt, and its descriptor, read from the handle, passes
// IsAdminOnlyDescriptor.
bool HeldFolderIsAdminOnly(HANDLE handle, const std::wstring& path);

// The system's own Program Files folders: the shell's (CSIDL_PROGRAM_FILES
// and its x86 one) and those the machine's registry names (the native one
// of a 64-bit system too). Full paths without a trailing backslash.
std::vector<std::wstring> SystemProgramFilesFolders();

// The levels of folder's full path, outermost first, that lie outside the
// given Program Files folders (neither one of them nor under one). The
// drive root (or "\\server\share") is no level of a deeper folder; it is the
// only level when it is the folder itself.
std::vector<std::wstring> LevelsOutsideProgramFiles(const std::wstring& folder,
                                                    const std::vector<std::wstring>& programFiles);

// Whether folder can be an elevated run's install folder as it stands: no
// component of its path is a reparse point, and each of its levels outside
// the system's Program Files folders is missing (to be made by
// CreateAdminOnlyFolder) or a folder whose descriptor IsAdminOnlyDescriptor
// accepts.
bool IsAdminOnlyFolderPath(const std::wstring& folder);

// Makes each missing level of folder outside the system's Program Files
// folders, outermost first, with MakeAdminFolderDescriptor's descriptor;
// the levels inside are left to whoever fills the folder. A level found
// (already there, or made by someone else meanwhile) must pass
// IsAdminOnlyDescriptor and is left as it is. False, with the levels made
// here taken away again, when a level fails, cannot be made or a component
// of the path is a reparse point.
bool CreateAdminOnlyFolder(const std::wstring& folder);

// The security attributes of a level that a check makes for a moment and
// takes away again: elevated, MakeAdminFolderDescriptor's, so that no user
// can change it while it lasts or find it left behind; unelevated none (it
// inherits, as before).
class CProbeLevelSecurity {
public:
    CProbeLevelSecurity();
    ~CProbeLevelSecurity();
    CProbeLevelSecurity(const CProbeLevelSecurity&) = delete;
    CProbeLevelSecurity& operator=(const CProbeLevelSecurity&) = delete;
    // For CreateDirectoryW and SHCreateDirectoryExW; null unelevated.
    SECURITY_ATTRIBUTES* Get() { return descriptor_ ? &attributes_ : nullptr; }

private:
    void* descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_ = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};
