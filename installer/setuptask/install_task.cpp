#include "install_task.h"

#include <process.h>
#include <shlwapi.h>

#include <cwchar>
#include <cwctype>
#include <vector>

#include "admin_folder.h"
#include "firstmend.h"
#include "locks.h"
#include "md5_check.h"
#include "product.h"
#include "setup_protocol.h"
#include "shell.h"
#include "stop_wait.h"
#include "string_table.h"
#include "test_seams.h"
#include "trusted_load.h"

namespace {

constexpr UINT kStrProductName = 167;
constexpr DWORD kPollMs = 1000;
constexpr DWORD kMutexAppearMs = 10000;
constexpr DWORD kMutexWaitCapMs = 3000000;
constexpr UINT kEndSendTimeoutMs = 100;
// After its mutex is gone the setup program's process is given this long
// to end before its exit code is read.
constexpr DWORD kProcessEndMs = 10000;

DWORD g_mutexWaitCapMs = kMutexWaitCapMs;
void (*g_hideProgressWindow)() = nullptr;

bool MutexExists() {
    HANDLE h = OpenMutexW(MUTEX_ALL_ACCESS, TRUE, kSetupRunningMutexName);
    if (!h) return false;
    CloseHandle(h);
    return true;
}

enum class MutexFollow {
    Ended,       // the mutex was seen, and it is gone
    Capped,      // the mutex was seen, and is still held at the cap
    NeverShown,  // it did not appear in time
    Stopped,     // the task was stopped meanwhile
};

// Every pause between two looks ends early on stop.
MutexFollow FollowSetupMutex(HANDLE stop) {
    const DWORD t0 = GetTickCount();
    while (!MutexExists()) {
        if (GetTickCount() - t0 >= kMutexAppearMs) return MutexFollow::NeverShown;
        if (WaitForStop(stop, kPollMs)) return MutexFollow::Stopped;
    }
#ifdef ZEQ_TEST_BUILD
    seam::SetupMutexSeen();
#endif
    for (;;) {
        if (WaitForStop(stop, kPollMs)) return MutexFollow::Stopped;
        if (GetTickCount() - t0 >= g_mutexWaitCapMs) return MutexFollow::Capped;
        if (!MutexExists()) return MutexFollow::Ended;
    }
}

int AskAbnormalEnd(const std::wstring& product) {
    wchar_t text[1024];
    swprintf(text, 1024,
             L"发现%ls安装程序非正常结束，需要运行系统急救箱进行系统急救，然后再尝试安装%ls！\r\n点击确定运行系统急救箱！",
             product.c_str(), product.c_str());
#ifdef ZEQ_TEST_BUILD
    std::wstring entry = L"abnormal|" + product + L"|" + text;
    seam::Get().messageBoxLog.push_back(entry);
    seam::Log(entry);
    int answer;
    if (seam::TakeMessageBoxAnswer(&answer)) return answer;
#endif
    return MessageBoxW(nullptr, text, product.c_str(), MB_ICONWARNING | MB_OKCANCEL);
}

}  // namespace

HWND ParseNotifyWindow(const std::wstring& commandLine) {
    const size_t keyLen = wcslen(kSetupSwitchNotifyWindow);
    if (commandLine.size() < keyLen) return nullptr;
    for (size_t at = 0; at + keyLen <= commandLine.size(); ++at) {
        if (_wcsnicmp(commandLine.c_str() + at, kSetupSwitchNotifyWindow, keyLen) != 0) continue;
        const wchar_t* value = commandLine.c_str() + at + keyLen;
        // The number runs up to the first blank: nothing before it, no window.
        if (!*value || *value == L' ' || *value == L'\t') return nullptr;
        // The page writes the handle as an unsigned 32-bit number; window
        // handles are sign-extended to the pointer width.
        unsigned long number = wcstoul(value, nullptr, 10);
        return reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(number)));
    }
    return nullptr;
}

void SendSetupEndRecord(HWND notifyWindow) {
    if (!notifyWindow || !IsWindow(notifyWindow)) return;
    std::vector<BYTE> record(kSetupStatusRecordSize, 0);
    COPYDATASTRUCT cds = {};
    cds.dwData = SETUP_STATUS_END;
    cds.cbData = kSetupStatusRecordSize;
    cds.lpData = record.data();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(notifyWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK,
                        kEndSendTimeoutMs, &result);
}

void SetProgressWindowHider(void (*hide)()) { g_hideProgressWindow = hide; }

#ifdef ZEQ_TEST_BUILD
namespace seam {
void SetSetupMutexWaitCap(DWORD ms) { g_mutexWaitCapMs = ms ? ms : kMutexWaitCapMs; }
}  // namespace seam
#endif

CInstallTask::CInstallTask() {
    detached_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CInstallTask::~CInstallTask() {
    Stop();
    if (setupProcess_) CloseHandle(setupProcess_);
    if (thread_) CloseHandle(thread_);
    if (detached_) CloseHandle(detached_);
    if (stop_) CloseHandle(stop_);
}

void CInstallTask::Stop() {
    {
        // Taken as NotifyObserver takes it: no call to the observer is
        // under way once this is done.
        _BaseModule::CAutoLocker lock;
        observer_ = nullptr;
    }
    if (stop_) SetEvent(stop_);
    if (!thread_ || WaitForSingleObject(thread_, 0) != WAIT_TIMEOUT) return;
    // The abnormal-end box's modal loop ends on WM_QUIT. The open thread
    // handle keeps the id from going to another thread.
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, INFINITE);
}

bool CInstallTask::StopRequested() const { return ::StopRequested(stop_); }

void CInstallTask::SetObserver(ITargetWindow* observer) {
    _BaseModule::CAutoLocker lock;
    observer_ = observer;
}

void CInstallTask::DetachObserver() {
    {
        _BaseModule::CAutoLocker lock;
        observer_ = nullptr;
    }
    if (detached_) SetEvent(detached_);
}

bool CInstallTask::Start() {
    if (thread_ || !stop_ || StopRequested()) return false;
    uintptr_t t = _beginthreadex(nullptr, 0, &CInstallTask::ThreadProc, this, 0, &threadId_);
    thread_ = reinterpret_cast<HANDLE>(t);
    return thread_ != nullptr;
}

unsigned __stdcall CInstallTask::ThreadProc(void* task) {
    if (!task) return static_cast<unsigned>(-1);
    // A message queue from the start: a WM_QUIT that Stop posts before the
    // abnormal-end box is up still ends the box.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    static_cast<CInstallTask*>(task)->Run();
    return 0;
}

void CInstallTask::NotifyObserver(int code, int param) {
    _BaseModule::CAutoLocker lock;
    if (observer_) observer_->Notify(code, param);
}

bool CInstallTask::SetupProcessRunning(DWORD* processId) const {
    _BaseModule::CAutoLocker lock;
    if (!setupProcess_ || WaitForSingleObject(setupProcess_, 0) != WAIT_TIMEOUT) return false;
    if (processId) *processId = setupProcessId_;
    return true;
}

void CInstallTask::NotifyFailed(int value) { NotifyObserver(SETUPTASK_FAILED, value); }

void CInstallTask::NotifyEnded() { NotifyObserver(SETUPTASK_ENDED, 0); }

int CInstallTask::CheckSetupFile(const std::wstring& setupPath, const std::wstring& expectedMd5) {
    CHeldFile setup(setupPath.c_str());
    return CheckHeldSetupFile(setup.Handle(), expectedMd5);
}

int CInstallTask::CheckHeldSetupFile(HANDLE setupFile, const std::wstring& expectedMd5) {
    if (setupFile == INVALID_HANDLE_VALUE || !setupFile) return SETUP_FILE_MISSING;
    if (!IsHeldPeFile(setupFile)) return SETUP_FILE_NOT_PE;
    if (!IsHeldFileSignatureTrusted(setupFile, nullptr)) return SETUP_FILE_UNTRUSTED;
    if (!expectedMd5.empty() && !HeldFileMatchesMd5(expectedMd5.c_str(), setupFile)) return SETUP_FILE_MD5_MISMATCH;
    return SETUP_FILE_OK;
}

void CInstallTask::Run() {
    // Held without write or delete sharing from the first check until the
    // setup program's process exists: the program started is the one checked.
    CHeldFile setup(setupPath_.c_str());
    if (CheckHeldSetupFile(setup.Handle(), md5_) != SETUP_FILE_OK) {
        NotifyFailed(kSetupTaskFailedValue);
        return;
    }
    HWND notifyWindow = ParseNotifyWindow(commandLine_);

    // A corrupted file ends the process inside; only the resource-signature
    // form comes back here.
    if (!EnsureHeldFileTrusted(setup.Handle(), setupPath_.c_str(), TRUE)) {
        NotifyFailed(kSetupTaskFailedValue);
        NotifyEnded();
        return;
    }
#ifdef ZEQ_TEST_BUILD
    seam::HeldFileChecked(setupPath_);
#endif

    // Nothing is started for an owner that is going.
    if (StopRequested()) return;

    // The install folder as the setup program will find it: each level
    // checked once more and held, so that none is swapped between this
    // look and the start.
    CFolderLevelsHold folderHold;
    if (!installDir_.empty() && !HoldInstallFolder(installDir_, &folderHold)) {
        NotifyFailed(kSetupTaskFailedValue);
        NotifyEnded();
        return;
    }

    // Its own folder is its current one: never the installer's, which may
    // be any folder a user can write to.
    const std::wstring setupFolder = setupPath_.substr(0, setupPath_.find_last_of(L"\\/") + 1);
    HANDLE process = nullptr;
    if (!StartCheckedProgram(setupPath_, commandLine_, setupFolder, &process)) {
        NotifyFailed(kSetupTaskFailedValue);
        NotifyEnded();
        return;
    }
    setup.Release();
    folderHold.Release();
    // The setup program runs on its own and its mutex is followed; its
    // process is kept to tell its own reports from anyone else's.
    if (process) {
        _BaseModule::CAutoLocker lock;
        setupProcess_ = process;
        setupProcessId_ = GetProcessId(process);
    }

    // A stopped task ends without a word, END record included.
    const MutexFollow followed = FollowSetupMutex(stop_);
    if (followed == MutexFollow::Stopped) return;
    if (followed == MutexFollow::NeverShown) {
        std::wstring product = LoadBrandedString(kStrProductName);
        // A box that Stop ended answers anything, IDOK under Wine.
        const int answer = AskAbnormalEnd(product);
        if (StopRequested()) return;
        if (answer == IDOK) {
            if (g_hideProgressWindow) g_hideProgressWindow();
            RunFirstmendTool(stop_);
            if (StopRequested()) return;
        }
    }
    if (setupProcess_) {
        // A setup program whose mutex is gone is given a moment to end; one
        // still holding it at the cap, or one that never showed it, is not
        // waited for: its exit code stays unknown.
        if (followed == MutexFollow::Ended) {
            const HANDLE waitOn[2] = {stop_, setupProcess_};
            if (WaitForMultipleObjects(2, waitOn, FALSE, kProcessEndMs) == WAIT_OBJECT_0) return;
        }
        DWORD code = STILL_ACTIVE;
        if (GetExitCodeProcess(setupProcess_, &code)) InterlockedExchange(&setupExitCode_, static_cast<LONG>(code));
    }
    InterlockedExchange(&followed_, 1);
    SendSetupEndRecord(notifyWindow);
}
