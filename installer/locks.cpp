/*
 * Serialises threads on one shared critical section and detects a second running instance through
 * a named mutex. A CAutoLocker takes the shared lock for its own lifetime. CInstallMutex keeps the
 * mutex handle until CloseAll or its destructor, and its handle list has a separate critical
 * section.
 */
#include "locks.h"

namespace _BaseModule {

int CCriticalSection::Lock() {
    EnterCriticalSection(&cs_);
    return 1;
}

int CCriticalSection::Unlock() {
    LeaveCriticalSection(&cs_);
    return 1;
}

// As a local static the lock is constructed at the first call, so code that runs during static
// initialisation can take it too.
CCriticalSection& ProcessLock() {
    static CCriticalSection lock;
    return lock;
}

CAutoLocker::CAutoLocker(ILocker*) : locker_(&ProcessLock()) { locker_->Lock(); }

CAutoLocker::~CAutoLocker() {
    if (locker_) locker_->Unlock();
    locker_ = nullptr;
}

}  // namespace _BaseModule

const wchar_t kInstallerMutexName[] = L"PVirUrirInstallerMutex";
const wchar_t kMainWindowClassName[] = L"PZeqInstallerMainWnd";

CInstallMutex g_InstallMutex;

CInstallMutex::CInstallMutex() { InitializeCriticalSection(&cs_); }

CInstallMutex::~CInstallMutex() {
    CloseAll();
    DeleteCriticalSection(&cs_);
}

// The engine-drawn boxes run on the main dialog's template and so have its
// class, but an owner.
HWND FindUnownedMainWindow() {
    for (HWND w = FindWindowExW(nullptr, nullptr, kMainWindowClassName, nullptr); w;
         w = FindWindowExW(nullptr, w, kMainWindowClassName, nullptr))
        if (!GetWindow(w, GW_OWNER)) return w;
    return nullptr;
}

int CInstallMutex::Acquire(HWND* otherWindow) {
    if (otherWindow) *otherWindow = nullptr;
    HANDLE h = CreateMutexW(nullptr, TRUE, kInstallerMutexName);
    if (!h) return 0;
    // CreateMutexW succeeds for an existing name as well, and only the last error tells the cases
    // apart, so no other call may come between.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        if (otherWindow) *otherWindow = FindUnownedMainWindow();
        return 1;
    }
    EnterCriticalSection(&cs_);
    handles_.push_back(h);
    LeaveCriticalSection(&cs_);
    return 0;
}

int CInstallMutex::CloseAll() {
    // The swap empties the list under the lock and the handles are closed outside it. A repeated
    // call, such as the destructor's, finds nothing left to close twice.
    std::vector<HANDLE> taken;
    EnterCriticalSection(&cs_);
    taken.swap(handles_);
    LeaveCriticalSection(&cs_);
    for (HANDLE h : taken)
        if (h) CloseHandle(h);
    return 1;
}
