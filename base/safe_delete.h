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

// Both delete a folder tree without leaving it (DeleteTreeInPlace).
// DeleteFolderTree: 0 only for an empty path, else 1 whatever is left; what
// cannot be deleted now goes at the next reboot. DeleteFolderRecursive: true
// when the folder is gone; false for a path under 4 characters or a missing
// folder.
int DeleteFolderTree(const wchar_t* folder);
bool DeleteFolderRecursive(const wchar_t* folder);
// Through the shell, with no confirmation, progress or error shown.
bool SilentDeleteFolder(const wchar_t* folder);
