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

// The rights on a drive root that let an account take away or replace what
// lies in it, whoever made that: delete-child, write-DAC, owner, generic
// all. A root whose owner is administrative and whose entries for the root
// itself grant these to nobody but SYSTEM, Administrators and
// TrustedInstaller keeps a level made in it where it was made (a default
// root lets users make folders, never remove another's). Inherit-only
// entries, CREATOR OWNER's and deny entries aside; allow entries of other
// kinds are refused.
bool IsAdminGuardedRootDescriptor(void* descriptor);

// The root ("C:\", "\\server\share\") of folder's full path; empty when it
// has neither form.
std::wstring RootOfPath(const std::wstring& folder);

// Levels can be made admin-only under root: its volume keeps ACLs
// (GetVolumeInformationW's FILE_PERSISTENT_ACLS: FAT and exFAT drop every
// descriptor without a word) and its descriptor passes
// IsAdminGuardedRootDescriptor.
bool RootKeepsAdminFolders(const std::wstring& root);

// Whether folder can be an elevated run's install folder as it stands: no
// component of its path is a reparse point; when any level lies outside the
// system's Program Files folders, its root passes RootKeepsAdminFolders and
// each such level is missing (to be made by CreateAdminOnlyFolder) or a
// folder whose descriptor IsAdminOnlyDescriptor accepts; a level found
// inside the Program Files folders passes IsAdminOnlyDescriptor too, one
// missing there is left to inherit from them.
bool IsAdminOnlyFolderPath(const std::wstring& folder);
// The same for a full path (FullPathOf) that the caller normalised once.
bool IsAdminOnlyFullPath(const std::wstring& full);

// The installed product's own folder, taken as the product left it (no
// descriptor of its levels asked): no component of its path is a reparse
// point, and when it lies outside the Program Files folders its root
// passes RootKeepsAdminFolders.
bool IsProductFolderPathSafe(const std::wstring& folder);
// The same for a full path (FullPathOf) that the caller normalised once.
bool IsProductFullPathSafe(const std::wstring& full);

// Makes each missing level of folder outside the system's Program Files
// folders, outermost first, with MakeAdminFolderDescriptor's descriptor,
// each one fail-if-exists; the levels inside are left to whoever fills the
// folder. What the rule of IsAdminOnlyFolderPath refuses is refused here
// too, and a level found (already there, or made by someone else
// meanwhile) must pass it, checked through its handle, and is left as it
// is. Every level is held (CHeldLevels) from its making or finding until
// the rule has run once more over the whole path. False, with the levels
// made here taken away again through their handles, when a level fails or
// cannot be made or the rule then refuses.
bool CreateAdminOnlyFolder(const std::wstring& folder);

// What a level must be, opened without following a link and read through
// that handle, to be held.
enum class LevelRule {
    AnyFolder,    // a folder, a link to one too (found); a made level no reparse point
    PlainFolder,  // HeldIsPlainFolderAt
    AdminOnly,    // a found level HeldFolderIsAdminOnly, a made one HeldIsPlainFolderAt
};

// The levels of a path that a probe, a check or the making of the install
// folder walks, outermost first, each held open without delete sharing from
// the moment it is made or found until the object lets go: none can be
// renamed away, deleted or swapped for a link while the next level is made
// in it. A level made here is made and opened in one call, so that what is
// held is what was made, and it is removed through that handle, with all
// that came into it since, never by name. Whatever was made goes when the
// object goes, unless it was let go of with Release.
class CHeldLevels {
public:
    CHeldLevels() = default;
    ~CHeldLevels() { RemoveMade(); }
    CHeldLevels(const CHeldLevels&) = delete;
    CHeldLevels& operator=(const CHeldLevels&) = delete;

    // The next level below those held (a full path): made new with
    // security (fail-if-exists) when it is missing, else found, and held
    // once it passes rule. 0, with *made saying which; else the Win32
    // error and nothing more held: ERROR_DIRECTORY for a file in the way,
    // ERROR_ACCESS_DENIED for a level that fails rule, else the error of
    // the making or of the open.
    DWORD Take(const std::wstring& level, SECURITY_ATTRIBUTES* security, LevelRule rule, bool* made);
    // Take for every level of full below its root, outermost first; 0 or
    // the first failure's error, which ends the walk.
    DWORD TakePath(const std::wstring& full, SECURITY_ATTRIBUTES* security, LevelRule rule);
    // Removes the made levels, deepest first, each with all that came into
    // it (RemoveHeldTree), and lets go of every level. Failures are not
    // reported: what cannot go stays.
    void RemoveMade();
    // Lets go of every level and keeps what was made.
    void Release();
    // The levels made so far, outermost first.
    std::vector<std::wstring> Made() const;

private:
    struct Held {
        void* handle;
        std::wstring level;
        bool made;
    };
    std::vector<Held> levels_;  // outermost first
};

// The levels of an install folder held open without delete sharing from
// their last check until the setup program has started: none can be renamed
// away, deleted or swapped for a link meanwhile.
class CFolderLevelsHold {
public:
    CFolderLevelsHold() = default;
    ~CFolderLevelsHold() { Release(); }
    CFolderLevelsHold(const CFolderLevelsHold&) = delete;
    CFolderLevelsHold& operator=(const CFolderLevelsHold&) = delete;

    // Opens every level of folder below its root, outermost first (the
    // system's Program Files folders and what lies above them aside), and
    // checks each through its handle (HeldIsPlainFolderAt) and, unless
    // asItIs (the installed product's folder), its owner and DACL
    // (HeldFolderIsAdminOnly). A level inside the Program Files folders
    // may be missing, and all below it then with it; any other must be
    // there. False, holding nothing, when a level fails.
    bool Hold(const std::wstring& folder, bool asItIs);
    void Release();
    size_t held() const { return handles_.size(); }

private:
    std::vector<void*> handles_;
};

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
