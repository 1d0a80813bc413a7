// Folders the installer makes for its own files. A folder that a user of
// the machine could have made first (under the temporary folder, a name
// that can be guessed) must never be taken over: what the elevated
// installer writes, reads, runs or deletes there would be the user's to
// choose. So such a folder is created new, under a path without links, and
// only Administrators and SYSTEM (and, unelevated, the process's own
// account) may write into it.
//
// Elevated, the user who approved the prompt has the same account as every
// unelevated program of theirs: nothing of the elevated run may lie where
// that account can write. So the elevated run works inside one folder made
// new under the Windows folder's Temp (SystemTemp where Windows has it), and
// the temporary folder the process and its children ask for is that one.
#pragma once
#include <string>

// The process runs with the Administrators group enabled in its token: an
// elevated run on Vista and later, an administrator's run on XP.
bool IsProcessElevated();

// Whether any existing component of path, the drive root aside, is a
// reparse point (junction, symbolic link, mount point). The walk ends at
// the first component that does not exist.
bool PathHasReparsePoint(const std::wstring& path);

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

// path is a folder CreateFreshFolder made, or lies under one.
bool IsInFreshFolder(const std::wstring& path);

// Schedules path's delete at the next boot (MOVEFILE_DELAY_UNTIL_REBOOT)
// only when it lies in a fresh folder (in the elevated working folder while
// there is one: a fresh folder elsewhere lies under a folder the user can
// change once the installer has gone), no component of it is a reparse
// point and, opened now without following a link, it ends where it was
// asked: its final form (GetFinalPathNameByHandleW where the system has it;
// XP relies on the component check) is its own long form. Whatever boots
// next would follow a link planted since. False when nothing was scheduled.
bool ScheduleDeleteAtReboot(const std::wstring& path);

// The fresh folder's tree is deleted (DeleteTreeInPlace, leftovers at the
// next boot) by the exit cleanups, however the process ends.
// This file and safe_delete.* include each other: this removal is a tree delete, whose leftovers wait only in fresh folders.
void RemoveFreshFolderAtExit(const std::wstring& folder);

// The root the elevated working folder is made in: windowsFolder's
// "SystemTemp" where the system has one (systemTemp), else its "Temp".
std::wstring ElevatedWorkRootFor(const std::wstring& windowsFolder, bool systemTemp);
// That root on this system: the system's Windows folder (never a user's
// own on a terminal server), SystemTemp where GetTempPath2W exists and the
// folder is there.
std::wstring ElevatedWorkRoot();

// Makes the working folder fresh under root (CreateFreshFolder) with an
// "AppData" folder inside, and holds it open without delete sharing until
// the exit cleanups remove it: nobody renames it away or swaps it for a
// link meanwhile. False, and nothing left, when root or the folder is a
// link or it cannot be made.
bool CreateElevatedWorkFolder(const std::wstring& root, std::wstring* made);

// For an elevated process: the working folders that ended runs left are
// removed (RemoveLeftWorkFolders) and the working folder made under
// ElevatedWorkRoot(), with TMP and TEMP pointed at it, so that every later temporary path of
// this process and of the programs it starts lies inside. True with nothing
// done when the process is not elevated (or a working folder is already in
// use); false when it is elevated and no working folder could be made.
bool UseElevatedWorkFolder();

// The working folder in use; empty when none.
std::wstring ElevatedWorkFolder();
// Forgets the working folder and frees it (closes the hold, deletes its
// tree, or only schedules it for the boot while a program started meanwhile
// runs: KeepWorkFolderWhileRunning) at once; the exit cleanup does the same.
void ReleaseElevatedWorkFolder();

// The roaming application-data folder of the installer's own roads: the
// working folder's "AppData" while there is one, else the user's.
bool RoamingAppDataFolder(std::wstring* out);

// A process started while the working folder is in use (it runs with that
// folder as its temporary folder: the setup program, the viewer, the
// first-aid tool) keeps the working folder, and the fresh
// folders in it, from being removed while it runs. Nothing waits for it:
// when the exit cleanups find it still running they delete none of them
// and schedule their trees for the next boot instead. It is also given a
// duplicate of the working folder's hold, so that the folder stays held
// (no rename, no delete) for as long as it runs, also after this process
// has ended. The caller keeps its own handle. False when process is no
// handle to duplicate, or the hold could not be given.
bool KeepWorkFolderWhileRunning(void* process);

// Removes, under root, the working folders that ended elevated runs left
// (ZeqInstaller, ZeqInstaller.<8 hex digits>): folders, no links, owned by
// Administrators or SYSTEM, that nobody holds any more (a run, or a program
// a run started, that still goes on holds its folder), together with the
// boot's pending deletes under them. UseElevatedWorkFolder does it first.
void RemoveLeftWorkFolders(const std::wstring& root);
