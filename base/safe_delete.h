// Deleting a folder tree without ever leaving it. The installer runs with
// administrator rights over folders a user can write to (the temporary
// folder, application data), so a junction or symbolic link planted in such
// a tree must never lead a delete, or a change of attributes, to what it
// points at.
#pragma once
#include <string>

enum class TreeLeftovers {
    Keep,              // what cannot be deleted now stays
    DeleteAtReboot,    // scheduled for the next boot, in a fresh folder only (ScheduleDeleteAtReboot)
};

// Deletes folder and everything under it. A reparse point (junction,
// symbolic link, mount point, file or folder, the folder itself included)
// is removed as a link and never entered; a read-only file loses that
// attribute only when it belongs to the tree alone (no reparse point, one
// name). True when the folder is gone afterwards; false as well when folder
// is a plain file, which is left alone.
bool DeleteTreeInPlace(const std::wstring& folder, TreeLeftovers leftovers);

// Deletes nothing now: every file and folder of the tree, each folder after
// what it holds, is scheduled for the next boot (ScheduleDeleteAtReboot, so
// in a fresh folder only); links are neither scheduled nor removed.
void ScheduleTreeDeleteAtReboot(const std::wstring& folder);

// Makes the folder path (a full path; it must not exist) with descriptor
// (null: inherited) and opens it in the same call, without delete
// sharing, for deleting, listing and reading its attributes and
// descriptor: the handle is on the folder this made, whatever is put at
// its name afterwards (CreateDirectoryW gives no handle, and one opened
// after it by name could be another's). INVALID_HANDLE_VALUE with *error
// set when it cannot be made. The native calls, on every version.
void* MakeFolderOpen(const std::wstring& path, void* descriptor, unsigned long* error);

// What handle has open (opened with DELETE) goes when its last handle
// closes: the name it was opened by is never looked up again, so a link
// put on the way since cannot send the delete elsewhere. A folder must be
// empty by then. The native call: SetFileInformationByHandle is not on XP.
bool DeleteOnClose(void* handle);

// Removes what the folder that handle has open holds, and then marks the
// folder itself (DeleteOnClose; it goes when the caller closes handle).
// The handle must have been opened with DELETE on the folder itself (no
// reparse point), and every component of path, the folder's name, must be
// held without delete sharing, so that a name below path can only lead
// into it. Each entry is opened on its own name without following a link,
// held while it is checked and removed through that handle: a link goes
// as a link, a folder with what it holds, a read-only file only when it
// belongs to the tree alone (no reparse point, one name). False when
// anything of the tree stays.
bool RemoveHeldTree(void* handle, const std::wstring& path);

// Both delete a folder tree without leaving it (DeleteTreeInPlace).
// DeleteFolderTree: 0 only for an empty path, else 1 whatever is left; what
// cannot be deleted now goes at the next reboot. DeleteFolderRecursive: true
// when the folder is gone; false for a path under 4 characters or a missing
// folder.
int DeleteFolderTree(const wchar_t* folder);
bool DeleteFolderRecursive(const wchar_t* folder);
// Through the shell, with no confirmation, progress or error shown.
bool SilentDeleteFolder(const wchar_t* folder);
