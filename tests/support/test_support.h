// Helpers for tests that run under Wine: scratch folders, child processes
// with deadlines, seam files and the trace a test-build program writes.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/hang_guard.h"
#include "text_convert.h"

namespace testsupport {

std::wstring ModuleFolder();  // folder of the running test program
using ::Utf8ToWide;
using ::WideToUtf8;

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::wstring& path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

bool WriteTextFile(const std::wstring& path, const std::string& utf8);
std::vector<std::wstring> ReadLines(const std::wstring& path);
// The file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::wstring& path);
// The start-up steps of an installer's log ("step|..." lines), in order.
std::vector<std::wstring> StepLines(const std::vector<std::wstring>& log);
bool Exists(const std::wstring& path);
// The first drive letter of the session whose root is of that type
// (DRIVE_CDROM, DRIVE_REMOTE, ...), or 0.
wchar_t DriveOfType(UINT type);
// The folder and everything in it; links go as links, never entered.
void RemoveTree(const std::wstring& dir);
// Every file and folder name under folder, relative to it ("sub\\a.txt"),
// sorted; links are listed but not entered.
std::vector<std::wstring> TreeNames(const std::wstring& folder);
// The deletes scheduled for the next boot whose paths lie under prefix, in
// order (each a source with an empty target, which it expects).
std::vector<std::wstring> PendingDeletesUnder(const std::wstring& prefix);
// The boot's list holds a delete of path itself.
bool ScheduledForBoot(const std::wstring& path);

struct ChildResult {
    bool finished = false;  // ended within the deadline
    DWORD exitCode = 0;
};

// Starts a program with a command line and an extra environment variable
// and waits for it with a deadline.
class Child {
public:
    bool Start(const std::wstring& program, const std::wstring& args,
               const std::vector<std::pair<std::wstring, std::wstring>>& env = {});
    ChildResult Wait(DWORD timeoutMs);
    ~Child();
    HANDLE process() const { return pi_.hProcess; }

private:
    PROCESS_INFORMATION pi_ = {};
};

// One row of the tests of how checked programs are started: the elevated
// seam set and the starts recorded so far forgotten; elevated, also a
// per-user "open" command for exefile in HKCU\Software\Classes, as any
// program of the user can write one, that leaves the mark file behind
// (cmd's echo) where it is what runs. All put back at the end.
class StartRoadRow {
public:
    StartRoadRow(bool elevated, const std::wstring& mark);
    ~StartRoadRow();
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

// Runs held_file_probe (beside the test program) against a file: another
// process's attempts to write, rename, delete and replace it with the
// replacement's bytes. Its report line, or "" when it did not run.
std::wstring ProbeHeldFile(const std::wstring& file, const std::wstring& replacement);
// The report of a file that no attempt could touch: each fails with
// ERROR_SHARING_VIOLATION, but a move over an open file with
// ERROR_ACCESS_DENIED.
constexpr wchar_t kHeldFileUntouched[] = L"write=32 rename=32 delete=32 copy=32 move=5";
// Wine tells every program of this file name (any folder) the given Windows
// version ("winxp", "win7", ...) while the object lives: the user's
// per-program setting, removed again at the end. Every run of a program of
// that name in the prefix sees it, so tests that use it on a shared name run
// alone.
class WineVersionFor {
public:
    WineVersionFor(const std::wstring& exeName, const wchar_t* version);
    ~WineVersionFor();
    WineVersionFor(const WineVersionFor&) = delete;
    WineVersionFor& operator=(const WineVersionFor&) = delete;

private:
    std::wstring key_;
};

// Wine loads the library of that name (no ".dll") for programs of this
// file name in the given order ("native,builtin", ...) while the object
// lives: the program's DllOverrides value, removed again however the test
// ends (with the program's key when the object made it), so that it cannot
// change what a later test's run of that program loads.
class WineDllOverrideFor {
public:
    WineDllOverrideFor(const std::wstring& exeName, const wchar_t* dll, const wchar_t* order);
    ~WineDllOverrideFor();
    WineDllOverrideFor(const WineDllOverrideFor&) = delete;
    WineDllOverrideFor& operator=(const WineDllOverrideFor&) = delete;
    bool set() const { return set_; }

private:
    std::wstring programKey_, dll_;
    bool madeProgramKey_ = false, set_ = false;
};

// The system libraries that are no KnownDLLs and that a program could
// once import (version, userenv, crypt32, wininet, and comctl32 where no
// side-by-side copy is named), planted beside it as
// marked copies (fixtures/planted_system), with Wine told to prefer a copy
// it finds for programs of that file name, as Windows would. While the
// object lives, this process and those it starts have ZEQ_MARKER_FILE
// set: each planted copy whose code runs writes its path there.
class PlantedSystemLibraries {
public:
    PlantedSystemLibraries(const std::wstring& folder, const std::wstring& exeName);
    ~PlantedSystemLibraries();
    PlantedSystemLibraries(const PlantedSystemLibraries&) = delete;
    PlantedSystemLibraries& operator=(const PlantedSystemLibraries&) = delete;
    // Every copy is in place and every override set.
    bool planted() const { return planted_; }
    // The paths of the planted copies that ran.
    std::vector<std::wstring> Ran() const { return ReadLines(markFile_); }

private:
    std::vector<std::unique_ptr<WineDllOverrideFor>> overrides_;
    std::wstring markFile_;
    bool planted_ = true;
};

// How many processes this one started run now under that file name
// (without case). With a program that writes its record before it ends,
// none running and no record proves that none was started.
int RunningChildrenNamed(const wchar_t* exeName);

// The standard CRC-32 (zlib's and PNG's), bit by bit: the tests' own.
uint32_t Crc32(const std::string& data);

// Polls until the predicate holds or the deadline passes.
template <class Pred>
bool WaitFor(Pred pred, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (pred()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
}

}  // namespace testsupport
