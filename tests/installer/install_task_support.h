// What the setup-run tests observe: a real notify window on a thread of its
// own that keeps every WM_COPYDATA it gets, and an observer that keeps the
// task's notifications.
#pragma once
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "install_task.h"
#include "support/test_support.h"
#include "work_folder.h"

namespace setuptest {

// An elevated run's working folder for the object's life (the caller sets
// the elevation): the first-aid tool's files go there.
class WorkFolderInUse {
public:
    WorkFolderInUse() : ok_(UseElevatedWorkFolder() && !ElevatedWorkFolder().empty()) {}
    ~WorkFolderInUse() { ReleaseElevatedWorkFolder(); }
    WorkFolderInUse(const WorkFolderInUse&) = delete;
    WorkFolderInUse& operator=(const WorkFolderInUse&) = delete;
    bool ok() const { return ok_; }
    std::wstring AppData() const { return ElevatedWorkFolder() + L"\\AppData"; }

private:
    bool ok_;
};

struct CopyData {
    ULONG_PTR code = 0;
    WPARAM sender = 0;  // the window the message names as its sender
    std::vector<BYTE> data;
    DWORD tick = 0;  // GetTickCount when it arrived
};

class NotifyWindow {
public:
    NotifyWindow();
    ~NotifyWindow();
    HWND hwnd() const { return hwnd_; }
    std::vector<CopyData> Received();
    // Waits until a message with this code and size has arrived.
    bool WaitFor(ULONG_PTR code, DWORD size, DWORD timeoutMs);
    void Destroy();

private:
    static DWORD WINAPI ThreadProc(void* self);
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    HWND hwnd_ = nullptr;
    std::mutex lock_;
    std::vector<CopyData> received_;
};

class RecordingTarget : public ITargetWindow {
public:
    void Notify(int code, int param) override;
    std::vector<std::pair<int, int>> Calls();

private:
    std::mutex lock_;
    std::vector<std::pair<int, int>> calls_;
};

// One run of the setup stand-in through a task, copied into a scratch
// folder with its plan; it records what it saw in "setup_record.txt".
struct SetupPlan {
    SetupPlan(int mutexAfter, int hold, const char* sent, bool named = false, bool window = false)
        : mutexAfterMs(mutexAfter), holdMs(hold), reports(sent), namedPlan(named), ownWindow(window) {}
    int mutexAfterMs;     // from the setup program's start; -1: never
    int holdMs;
    std::string reports;  // e.g. "3605:30,3606"
    // The plan lies in a folder of its own that ZEQ_SETUP_PLAN names (the
    // record goes beside it), instead of beside the program.
    bool namedPlan;
    // The reports carry the stand-in's own window in wParam.
    bool ownWindow;
};

class SetupRun {
public:
    SetupRun();
    ~SetupRun();
    bool Start(const SetupPlan& plan);
    // The stand-in and its plan in place and another task set up for them,
    // not started: for a test that owns the task's lifetime.
    bool Prepare(const SetupPlan& plan, CInstallTask& other);
    std::vector<std::wstring> Record() const;
    // The first record line that starts with the prefix, or "".
    std::wstring RecordLine(const std::wstring& prefix) const;
    // The tick the setup program wrote on the line with this prefix; 0: none.
    DWORD RecordTick(const std::wstring& prefix) const;
    // Once true, true at once.
    bool WaitForSetupExit(DWORD timeoutMs) const;

    testsupport::ScratchDir dir;
    std::wstring setupPath;
    std::wstring installFolder;  // with blanks in it
    NotifyWindow window;
    RecordingTarget target;
    CInstallTask task;

private:
    bool TaskMayStartSetup() const;

    mutable bool exited_ = false;
    std::wstring recordPath_;
    bool namedPlan_ = false;
};


std::wstring BinDir();
std::wstring FixtureDir();  // fixtures/setuptask
std::wstring Md5OfFile(const std::wstring& path);  // lower-case hex, "" when unreadable
bool CopyTo(const std::wstring& from, const std::wstring& to);
// Waits for the task's worker to end.
bool WaitForTask(const CInstallTask& task, DWORD timeoutMs);

}  // namespace setuptest
