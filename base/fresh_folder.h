// Fresh folders: folders the installer makes for its own files, never a
// name somebody put there first. A folder that a user of the machine could
// have made first (under the temporary folder, a name that can be guessed)
// must never be taken over: what the elevated installer writes, reads, runs
// or deletes there would be the user's to choose. So such a folder is
// created new, under a path without links, and only Administrators and
// SYSTEM (and, unelevated, the process's own account) may write into it.
// This file owns those folders: their making, the record of them, the
// programs started to run from them, their removal at the exit, and the
// boot's deletes, which lie in them alone. The elevated run's working folder,
// one of them, is work_folder.h's.
#pragma once
#include <string>

// Whether any existing component of path, the drive root aside, is a
// reparse point (junction, symbolic link, mount point). The walk ends at
// the first component that does not exist.
bool PathHasReparsePoint(const std::wstring& path);
// The same for a path that is full already (FullPathOf), as a rule that
// normalised it once passes it on.
bool FullPathHasReparsePoint(const std::wstring& full);

// The descriptor CreateFreshFolder gives its folders (LocalFree it): a
// protected DACL inherited by what is made inside, full access for SYSTEM
// and Administrators and, only when the process is not elevated, for its
// own account. Elevated, the own account is the user's, the same as every
// unelevated program of theirs has: it is left out, and Administrators own
// the folder (an owner may always rewrite the DACL). False on failure.
bool MakeFreshFolderDescriptor(void** descriptor);

// Creates a folder that did not exist before: wanted itself, or when that
// name is taken, wanted + "." + a number, with MakeFreshFolderDescriptor's
// descriptor. False when a component of the path is a reparse point,
// when no name is free after a few tries, or on any other error. The folder
// is remembered as one of the process's own.
bool CreateFreshFolder(const std::wstring& wanted, std::wstring* made);

// folder, which CreateFreshFolder made, turned out not to be the process's
// own after all (gone, or another's by the time it was held): it is no
// fresh folder any more.
void ForgetFreshFolder(const std::wstring& folder);

// path is a folder CreateFreshFolder made, or lies under one.
bool IsInFreshFolder(const std::wstring& path);

// Schedules path's delete at the next boot (MOVEFILE_DELAY_UNTIL_REBOOT)
// only when it lies in a fresh folder (in the boot-delete folder while one
// is set, and never while that takes none: a fresh folder elsewhere lies
// under a folder the user can change once the installer has gone), no
// component of it is a reparse point and, opened now without following a
// link, it ends where it was asked: its final form
// (GetFinalPathNameByHandleW where the system has it; XP relies on the
// component check) is its own long form. Whatever boots next would follow
// a link planted since. False when nothing was scheduled.
bool ScheduleDeleteAtReboot(const std::wstring& path);

// The one folder the boot's deletes may lie in from now on (the elevated
// working folder while it is in use); empty: any fresh folder again. With
// deletesAllowed false none at all is scheduled: the folder lies in a root
// where users may make names (the Windows folder's Temp), and once
// something else removed it a user could make it anew with a junction
// inside for the boot, as SYSTEM, to follow. What cannot be removed now
// stays there for the next run's sweep.
void SetBootDeleteFolder(const std::wstring& folder, bool deletesAllowed);

// The fresh folder's tree is deleted (RemoveFreshTree) by the exit
// cleanups, however the process ends.
// This file and safe_delete.* include each other: this removal is a tree delete, whose leftovers wait only in fresh folders.
void RemoveFreshFolderAtExit(const std::wstring& folder);

// Deletes folder's tree now (DeleteTreeInPlace, leftovers at the next
// boot) or, while a program recorded by RecordProgramInFreshFolders still
// runs, deletes nothing and schedules the whole tree for the next boot: a
// folder a running program may still read from or write into is never
// deleted beneath it. Where no boot delete may be scheduled
// (SetBootDeleteFolder), what is left stays.
void RemoveFreshTree(const std::wstring& folder);

// A process started to run from the fresh folders (the setup program, the
// viewer, the first-aid tool) keeps them from being removed while it runs
// (RemoveFreshTree). Nothing waits for it. False when process is no handle
// to duplicate.
bool RecordProgramInFreshFolders(void* process);
