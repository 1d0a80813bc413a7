// Facts that tests need to fix: token facts, the clock, the OS version,
// the digest code, message-box and credential-dialog answers, and the
// process starts of the relaunch road. Compiled into the test build only: a release build has no
// way to change what these functions check.
#pragma once
#ifdef ZEQ_TEST_BUILD
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace seam {

struct LaunchRecord {
    std::wstring kind;  // "runas" or "logon"
    std::wstring program;
    std::wstring line;
    std::wstring account, domain, password;
};

// One start of a program the installer checked: the function that
// started it ("CreateProcessW" or "ShellExecuteExW"), the application
// name (the file the shell was given), the command line (the shell's
// parameters) and the current folder.
struct ProgramStart {
    std::wstring function, application, line, folder;
};

struct Facts {
    int adminGroupMember = -1;       // -1: ask the token
    int needsElevation = -1;
    int elevated = -1;               // -1: ask the token whether Administrators is enabled
    bool uiUnpackFails = false;      // the UI package can be written nowhere
    int canWriteUninstallKey = -1;   // -1: really write the value
    int64_t clock = -1;              // seconds since 1970; -1: the real clock
    int osMajor = -1, osMinor = -1;  // -1: the real version
    int64_t freeBytes = -1;          // free bytes of every drive; -1: ask the disk
    // Disk facts. Drive letters (upper case) that count as SSDs; unset:
    // ask the disks. Fixed drives and free bytes per drive, when set, replace
    // what the system reports.
    bool ssdDrivesSet = false;
    std::wstring ssdDrives;
    bool fixedDrivesSet = false;
    std::wstring fixedDrives;
    std::vector<std::pair<wchar_t, int64_t>> freeBytesByDrive;
    // The drive roots ("C:\\") the default-folder search walks, in order;
    // unset: the system's logical drive strings.
    bool driveRootsSet = false;
    std::vector<std::wstring> driveRoots;
    // The system's Program Files folder (the shell's answer and the only
    // one of the system's list) and its System32 folder, whose drive is the
    // system drive; empty: ask the system. The default-folder search makes
    // levels there: a test gives it a throwaway drive instead.
    std::wstring programFilesFolder;
    std::wstring systemFolder;
    // Drive letters (upper case) that count as BitLocker-protected, and
    // those on the USB bus; unset: ask the shell and the volume. Wine
    // answers neither.
    bool bitLockerDrivesSet = false;
    std::wstring bitLockerDrives;
    bool usbDrivesSet = false;
    std::wstring usbDrives;
    // The owner and DACL (SDDL text) of a folder whose descriptor the code
    // reads (a level of the install folder, a drive root, the working
    // folder and those ended runs left), in place of the one the file
    // system holds (Wine keeps none); false: it cannot be read. Unset:
    // FolderSddlFromEnvironment, else the folder's own.
    std::function<bool(const std::wstring& folder, std::wstring* sddl)> folderSecurity;
    // The flags GetVolumeInformationW gives for a root ("D:\\") whose levels
    // the install-folder rule would make (Wine reports its own); false: the
    // volume cannot be asked. Unset: the system's.
    std::function<bool(const std::wstring& root, unsigned long* flags)> volumeFlags;
    // The Windows folder as the install folder's rules see it (the drive
    // that is never asked about BitLocker or USB, the folder nothing may go
    // under); empty: GetWindowsDirectoryW's.
    std::wstring windowsFolder;
    // Runs when the folder probe has named its file, before it makes it.
    std::function<void(const std::wstring& path)> probeNamed;
    // Runs when the sweep of ended runs' working folders has read the boot's
    // pending renames and found deletes to drop, before it writes the list
    // back (a test adds an entry there, as another program may).
    std::function<void()> pendingRenamesRead;
    // Runs for each level of an install folder the installer makes, with
    // the descriptor it was made with.
    std::function<void(const std::wstring& level, void* descriptor)> adminLevelMade;
    // The product's protection service: -1 ask the service manager, 0/1.
    int protectionServiceRunning = -1;
    int arm64Host = -1;              // -1: ask the system
    // The direct-internet answer: -1 ask (once per process), 0 or 1.
    int directInternet = -1;
    // This machine's IPv4 addresses as the proxy check sees them; unset: ask.
    bool localAddressesSet = false;
    std::vector<std::wstring> localAddresses;

    std::deque<int> messageBoxAnswers;  // answered without a window while non-empty
    std::vector<std::wstring> messageBoxLog;  // "kind|text|ok text|cancel text"

    bool credentialAnswerSet = false;
    unsigned long credentialResult = 0;
    std::wstring credentialAccount, credentialDomain, credentialPassword;
    int credentialPrompts = 0;

    // Replaces the real process start of the relaunch road when set.
    std::function<bool(const LaunchRecord&)> launch;
    std::vector<LaunchRecord> launches;

    int selfProtected = -1;          // the self-protection device's answer; -1: ask the device

    // Runs on every road that checks a file it holds and then loads or
    // starts it, between the check and the use, with the file's path.
    std::function<void(const std::wstring& path)> heldFileChecked;
    // Runs on the setup run's worker when it first sees the setup
    // program's mutex.
    std::function<void()> setupMutexSeen;
    // Registry reads take the road of a system without RegGetValueW (XP),
    // and count how often they did.
    bool registryReadAsXp = false;
    int registryReadsAsXp = 0;
    // Path comparisons take the road of a system without
    // CompareStringOrdinal (XP), and count how often they did.
    bool pathCompareAsXp = false;
    int pathComparesAsXp = 0;
    // SHA-256 and SHA-1 take the portable code even where the processor
    // has SHA instructions, so that both roads can be checked and timed.
    bool portableDigests = false;

    // Every start of a checked program, in order (each is also logged as
    // "start|function|application|line|folder"); the start itself happens.
    std::vector<ProgramStart> programStarts;

    // When set, addresses the program would open with the shell are only
    // recorded (and logged); Explorer's start for an address is recorded in
    // programStarts instead of made.
    bool recordShellOpens = false;
    std::vector<std::wstring> shellOpens;

    // The console's force-update query answered here instead of by any
    // provider: the reply text (UTF-8 on the wire), and the schemes
    // ("https,http") whose attempts fail. Each attempt is logged.
    bool forceUpdateSet = false;
    std::wstring forceUpdateReply;
    std::wstring forceUpdateFail;

    // Runs when the viewer has measured its document and before it reads
    // it, with the document's path (a test makes the file grow there).
    std::function<void(const std::wstring& path)> contentMeasured;

    std::wstring logFile;  // where a test-build program appends what it did

    // The wizard's online package download gives up after this many
    // seconds ("package_timeout_seconds=" in the seams file); 0: its own
    // limit. A test that holds the package back sets it beyond its waits.
    int packageTimeoutSeconds = 0;

    // The name of an auto-reset event that Pause waits for, so that a test
    // can act on a program stopped at a chosen point ("pause_event=" in
    // the seams file); empty: Pause only logs.
    std::wstring pauseEvent;
};

Facts& Get();
// Also clears LacksDefaultDllDirectories.
void Reset();
// The system is taken to lack SetDefaultDllDirectories ("no_default_dll_
// directories=1" in the seams file). Held in the environment
// (ZEQ_TEST_NO_DEFAULT_DLL_DIRECTORIES=1), not in Facts: the programs ask
// before their C runtime has started, and the programs they start run on
// the same system. Only kernel32 calls.
bool LacksDefaultDllDirectories();
void SetLacksDefaultDllDirectories(bool lacks);
// The descriptor (SDDL text) that stands for every folder's where
// folderSecurity is unset, held in the environment of a whole Wine session
// (ZEQ_TEST_FOLDER_SDDL): Wine makes a folder's descriptor up from its
// host mode bits, owner the user's account whatever the folder was made
// with, so no folder would ever count as the administrators'. False when
// the session names none.
bool FolderSddlFromEnvironment(std::wstring* sddl);
// Reads the file named by ZEQ_TEST_SEAMS (UTF-8 "key=value" lines).
void LoadFromEnvironment();
// The next queued message-box answer, when one is queued.
bool TakeMessageBoxAnswer(int* answer);
// Appends one line to the log file, when one is set.
void Log(const std::wstring& line);
// Calls heldFileChecked, when it is set.
void HeldFileChecked(const std::wstring& path);
// Calls setupMutexSeen, when it is set.
void SetupMutexSeen();
// Keeps and logs one start of a checked program.
void ProgramStarted(const ProgramStart& start);
// Logs "pause|<where>" and, when a pause event is named, waits until the
// test sets it.
void Pause(const std::wstring& where);

}  // namespace seam
#endif
