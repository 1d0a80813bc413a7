// The process lock and the single-instance mutex.
#pragma once
#include <windows.h>

#include <vector>

namespace _BaseModule {

class ILocker {
public:
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
};

class CCriticalSection : public ILocker {
public:
    CCriticalSection() { InitializeCriticalSection(&cs_); }
    virtual ~CCriticalSection() { DeleteCriticalSection(&cs_); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    int Lock() override;
    int Unlock() override;

private:
    CRITICAL_SECTION cs_;
};

// The one process-wide lock; reentrant on the thread that holds it.
CCriticalSection& ProcessLock();

// Always holds the process lock, whatever it is given: every guarded
// pointer in the program shares that one lock.
class CAutoLocker {
public:
    explicit CAutoLocker(ILocker* ignored = nullptr);
    virtual ~CAutoLocker();
    CAutoLocker(const CAutoLocker&) = delete;
    CAutoLocker& operator=(const CAutoLocker&) = delete;

private:
    ILocker* locker_;
};

}  // namespace _BaseModule

extern const wchar_t kInstallerMutexName[];   // "PVirUrirInstallerMutex"
extern const wchar_t kMainWindowClassName[];  // "PZeqInstallerMainWnd"
// The first window of the main window class without an owner: an
// instance's main dialog, never one of its boxes.
HWND FindUnownedMainWindow();

class CInstallMutex {
public:
    CInstallMutex();
    virtual ~CInstallMutex();
    // 1 when another instance holds the mutex (its main window, or null, in
    // *otherWindow: FindUnownedMainWindow); 0 when this process holds it now or it could not be made.
    int Acquire(HWND* otherWindow);
    int CloseAll();

private:
    std::vector<HANDLE> handles_;
    CRITICAL_SECTION cs_;
};

extern CInstallMutex g_InstallMutex;
