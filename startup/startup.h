// The installer's road from its command line to its exit code.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "exit_code.h"

class CGdiplusInitializer;

int InstallerMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

// How start-up ends. The letters are the exits of the start-up table; K,
// the damaged-file box of the trusted loader, ends the process inside the
// check and never reaches here.
enum class StartupExit {
    None,                  // no exit: the next step runs
    Relaunched,            // A: another copy runs instead (-1)
    SecondInstance,        // B: the first instance was asked to show itself
    SilentEnterpriseDone,  // C: a silent enterprise run with nothing to do
    TempRepairDeclined,    // D
    TempRepairFailed,      // E
    UrlUntrusted,          // F: a download address failed the host test
    EngineFailed,          // G: the download engine did not load or start
    UiUnpackFailed,        // H
    EnterpriseRefused,     // I: the older enterprise edition is installed
    WizardEnded,           // J: the last step ran
};
// -1 for exit A; ProcessExitCode, read now, for every other.
int ExitCodeOf(StartupExit exit);

// The start-up steps in their order; an exit other than None ends start-up.
namespace startup_steps {
void DisableImeForProcess();
// Silent mode is settled here and never changes.
void ParseCommandLine(LPWSTR commandLine);
StartupExit RelaunchWhenNeeded();
StartupExit KeepToOneInstance();
// Once the run is known to stay and before any temporary path is asked
// for: elevated, the working folder everything of the run goes into (TMP
// and TEMP point at it); exit E, after its box, when none can be made.
// Then the download folder under the temporary folder as it now is.
StartupExit PrepareElevatedWorkFolder();
// COM, the common controls, the main window class and the application
// module.
void PrepareComAndWindowClass(HINSTANCE instance);
// Its result is not looked at: start-up goes on either way.
void AddFirewallExceptionForSelf();
void ReadProductState();
StartupExit EndSilentEnterpriseRun();
// The theme font and GDI+, before the first window (StartDrawing, traced);
// GDI+ stays started while *graphics lives.
void PrepareFontsAndGraphics(std::optional<CGdiplusInitializer>* graphics);
StartupExit EnsureUsableTempFolder();
StartupExit CheckDownloadAddresses();
StartupExit StartDownloadEngine();
StartupExit UnpackUiPackage();
StartupExit RefuseOverEnterpriseEdition();
void LoadUiEngineIfPossible();
// The wizard's main dialog and its message loop; the loop's result.
int RunMainDialog(int showCommand);
// After the loop: the mutexes, the application module, the firewall
// exception (while COM still runs), then COM.
void CleanUpAfterWizard();
}  // namespace startup_steps

ATOM RegisterMainWindowClass(HINSTANCE instance);
bool IsDownloadUrlTrusted(const wchar_t* url);
bool IsOpentierInstalled(const std::wstring& folder);
// The maker's older enterprise endpoint product installed in the folder.
bool IsEnterpriseEditionInstalled(const std::wstring& folder);
// Step 10: "/S" present, "/corp" equal to 1, the product installed and its
// opentier edition in the target folder.
bool IsSilentEnterpriseRunDone(bool productInstalled, const std::wstring& targetFolder);
bool EnsureTempFolder(std::wstring* path);
bool RepairTempFolder();
bool GetOsVersion(DWORD* major, DWORD* minor);
// The folder a repair sets for a Windows version (0, 0 when unknown);
// empty when the shell folder it rests on cannot be had.
std::wstring TempFolderForVersion(bool known, DWORD major, DWORD minor);
