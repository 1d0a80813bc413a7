// The setup-run task: checks the downloaded setup program once more, starts
// it, follows its running mutex on a worker thread and tells the notify
// window when it is gone. A setup program that never shows its mutex leads
// to the first-aid tool.
#pragma once
#include <windows.h>

#include <string>

#include "target_window.h"

// Sent through ITargetWindow::Notify, only when the setup program could not
// be started.
enum SetupTaskEvent {
    SETUPTASK_FAILED = 0x2000,  // value 100
    SETUPTASK_ENDED = 0x2003,   // value 0
};
constexpr int kSetupTaskFailedValue = 100;

// Results of CInstallTask::CheckSetupFile, in the order the checks run.
enum SetupFileCheck {
    SETUP_FILE_OK = 0,
    SETUP_FILE_MISSING = 0x1001,
    SETUP_FILE_UNTRUSTED = 0x1002,
    SETUP_FILE_NOT_PE = 0x1003,
    SETUP_FILE_MD5_MISMATCH = 0x1004,
};

// The window named by "/NOTIFYWND=<decimal>" (any case) in a setup command
// line, or null.
HWND ParseNotifyWindow(const std::wstring& commandLine);

// Sends the setup program's END record (all zero) to the window when it
// still exists.
void SendSetupEndRecord(HWND notifyWindow);

class CInstallTask {
public:
    CInstallTask();
    // Stops the run and waits for the worker: the worker reads this object
    // until it ends. A class that overrides the notifications calls Stop in
    // its own destructor, before its part is gone.
    virtual ~CInstallTask();
    CInstallTask(const CInstallTask&) = delete;
    CInstallTask& operator=(const CInstallTask&) = delete;

    void SetSetupPath(const std::wstring& path) { setupPath_ = path; }
    void SetInstallDir(const std::wstring& folder) { installDir_ = folder; }
    void SetCommandLine(const std::wstring& line) { commandLine_ = line; }
    void SetMd5(const std::wstring& md5) { md5_ = md5; }
    void SetObserver(ITargetWindow* observer);
    // Later notifications go nowhere; the run itself goes on.
    void DetachObserver();
    // Starts the worker; false when the thread could not be made. One run
    // per task, none after Stop.
    bool Start();
    // Ends the run on the owner's thread: the worker's waits (for the setup
    // program's mutex, for its end, for the first-aid tool's download, the
    // abnormal-end question) end at once, no setup program is started after
    // it, and it returns once the worker is gone. Nobody is told anything
    // afterwards, the notify window included. A check of the setup file
    // under way is not cut short. Later calls do nothing.
    void Stop();

    static int CheckSetupFile(const std::wstring& setupPath, const std::wstring& expectedMd5);
    // The same checks through the handle of a file the caller holds
    // (CHeldFile); an invalid handle is a missing file.
    static int CheckHeldSetupFile(HANDLE setupFile, const std::wstring& expectedMd5);

    // The worker body; Start runs it on its own thread.
    void Run();

    // The setup program this task started, while its process runs: its id.
    // Status reports count only from its windows (and its descendants').
    bool SetupProcessRunning(DWORD* processId) const;
    // The follow is over (the setup program's mutex gone, or given up):
    // the task's own END record comes now. Set on the worker just before
    // it is sent, in this process's memory, where no other program reaches.
    bool Followed() const { return InterlockedCompareExchange(&followed_, 0, 0) != 0; }
    // How the setup program's process ended, read once the follow is over;
    // STILL_ACTIVE while it is not known to have ended.
    DWORD SetupExitCode() const { return static_cast<DWORD>(InterlockedCompareExchange(&setupExitCode_, 0, 0)); }

    HANDLE thread() const { return thread_; }

protected:
    virtual void NotifyFailed(int value);
    virtual void NotifyEnded();

private:
    static unsigned __stdcall ThreadProc(void* task);
    void NotifyObserver(int code, int param);
    bool StopRequested() const;

    std::wstring setupPath_;
    std::wstring installDir_;
    std::wstring commandLine_;
    std::wstring md5_;
    ITargetWindow* observer_ = nullptr;  // under the process lock
    HANDLE thread_ = nullptr;
    unsigned threadId_ = 0;
    HANDLE detached_ = nullptr;
    HANDLE stop_ = nullptr;  // manual-reset; every wait of the worker ends on it
    HANDLE setupProcess_ = nullptr;  // under the process lock
    DWORD setupProcessId_ = 0;
    mutable volatile LONG followed_ = 0;
    mutable volatile LONG setupExitCode_ = STILL_ACTIVE;
};

// Hides the engine-drawn progress window before the first-aid tool runs;
// the wizard installs it (nothing is hidden without one). It runs on the
// worker and must not wait for the UI thread (ShowWindowAsync, not
// ShowWindow): that thread may be in Stop, waiting for the worker.
void SetProgressWindowHider(void (*hide)());

#ifdef ZEQ_TEST_BUILD
namespace seam {
// How long the task follows a setup program's mutex at most (normally 50
// minutes from the start).
void SetSetupMutexWaitCap(DWORD ms);
}  // namespace seam
#endif
