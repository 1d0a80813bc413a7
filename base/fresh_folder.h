// Folders the installer makes for its own files. A folder that a user of
// the machine could have made first (under the temporary folder, a name
// that can be guessed) must never be taken over: what the elevated
// installer writes, reads, runs or deletes there would be the user's to
// choose. So such a folder is created new, under a path without links, and
// only its own account, Administrators and SYSTEM may write into it.
#pragma once
#include <string>

// The process runs with the Administrators group enabled in its token: an
// elevated run on Vista and later, an administrator's run on XP.
bool IsProcessElevated();

// Whether any existing component of path, the drive root aside, is a
// reparse point (junction, symbolic link, mount point). The walk ends at
// the first component that does not exist.
bool PathHasReparsePoint(const std::wstring& path);

// Creates a folder that did not exist before: wanted itself, or when that
// name is taken, wanted + "." + a number. Its DACL (protected, inherited by
// what is made inside) lets in only the process's own account,
// Administrators and SYSTEM. False when a component of the path is a
// reparse point, when no name is free after a few tries, or on any other
// error. The folder is remembered as one of the process's own.
bool CreateFreshFolder(const std::wstring& wanted, std::wstring* made);

// path is a folder CreateFreshFolder made, or lies under one.
bool IsInFreshFolder(const std::wstring& path);

// Schedules path's delete at the next boot (MOVEFILE_DELAY_UNTIL_REBOOT)
// only when it lies in a fresh folder, no component of it is a reparse
// point and, opened now without following a link, it ends where it was
// asked: its final form (GetFinalPathNameByHandleW where the system has it;
// XP relies on the component check) is its own long form. Whatever boots
// next would follow a link planted since. False when nothing was scheduled.
bool ScheduleDeleteAtReboot(const std::wstring& path);

// The fresh folder's tree is deleted (DeleteTreeInPlace, leftovers at the
// next boot) by the exit cleanups, however the process ends.
// This file and safe_delete.* include each other: this removal is a tree delete, whose leftovers wait only in fresh folders.
void RemoveFreshFolderAtExit(const std::wstring& folder);

// That removal first waits for process (a program started from a fresh
// folder, the setup program) to end, however long it runs: the wizard can
// end before it does. The handle is duplicated; the caller keeps its own.
void KeepFreshFoldersWhileRunning(void* process);
