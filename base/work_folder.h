// The elevated run's working folder: one fresh folder under the Windows
// folder's Temp (SystemTemp where Windows has it), held for as long as the
// run lasts, which the temporary folder of the process and its children
// names, since nothing of an elevated run may lie where the user's own
// account can write (docs/mends.md#the-elevated-working-folder). This file
// owns that folder: its root, its making and hold, the programs that keep
// it, its release, and the sweep of those that ended runs left.
#pragma once
#include <string>

// The root the elevated working folder is made in: windowsFolder's
// "SystemTemp" where the system has one (systemTemp), else its "Temp".
std::wstring ElevatedWorkRootFor(const std::wstring& windowsFolder, bool systemTemp);

// A root for the working folder, and whether it keeps users from making
// names in it. Only there may the boot's deletes lie in the working folder:
// elsewhere (the Windows folder's Temp, where SystemTemp is missing: Windows
// 7, 8.1, earlier 10) a folder removed by something else before the boot
// could be made anew by a user, a junction inside, and the boot's deletes
// run as SYSTEM through it. There what cannot be removed stays for the
// next run's sweep.
struct WorkRoot {
    std::wstring path;
    bool keepsUsersOut = false;
};
// That root on this system: the system's Windows folder (never a user's
// own on a terminal server), SystemTemp, which keeps users out, where
// GetTempPath2W exists and the folder is there.
WorkRoot ElevatedWorkRoot();

// Makes the working folder fresh under root.path (CreateFreshFolder) with an
// "AppData" folder inside, and holds it open without delete sharing until
// the exit cleanups remove it: nobody renames it away or swaps it for a
// link meanwhile. What is held must be a folder of the administrators'
// alone, no link, at the path made (HeldFolderIsAdminOnly); one that is
// gone or another's by then is left as it is and another name tried, a few
// times. The boot's deletes lie in it alone from then on, and only when
// root keeps users out (SetBootDeleteFolder). False when root is a link or
// no folder could be made and held.
bool CreateElevatedWorkFolder(const WorkRoot& root, std::wstring* made);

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
// Where its root lets users make names, what is left is scheduled for no
// boot: it stays for the next run's sweep.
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
// has ended (where no boot delete may lie in it, the next run's sweep
// removes it once that has ended). The caller keeps its own handle. False when process is no
// handle to duplicate, or the hold could not be given.
bool KeepWorkFolderWhileRunning(void* process);

// Removes, under root, the working folders that ended elevated runs left
// (ZeqInstaller, ZeqInstaller.<8 hex digits>): folders, no links, with an
// administrative owner (HasAdministrativeOwner, read from the handle that
// asks for delete access), that nobody holds any more (a run, or a program
// a run started, that still goes on holds its folder), together with the
// boot's pending deletes under them. UseElevatedWorkFolder does it first.
void RemoveLeftWorkFolders(const std::wstring& root);
