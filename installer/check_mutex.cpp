/*
 * Treats a named mutex's existence as the lock: its creator holds it while locks_ keeps the handle
 * open.
 */
#include "check_mutex.h"

const wchar_t kLockUserIdentity[] = L"PZeqEntInstall_UserIdentity";
const wchar_t kLockCreateProcessLogin[] = L"PZeqEntInstall_CreateProcessWithLogin";

CCheckMutex::~CCheckMutex() {
    for (auto& kv : locks_) CloseHandle(kv.second);
}

int CCheckMutex::TryLock(const wchar_t* name) {
    if (!name) return 0;
    HANDLE h = CreateMutexW(nullptr, TRUE, name);
    if (!h) return 0;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // This handle would keep the name alive after the real holder unlocks.
        CloseHandle(h);
        return 1;
    }
    locks_[name] = h;
    return 0;
}

int CCheckMutex::Unlock(const wchar_t* name) {
    if (!name) return 0;
    auto it = locks_.find(name);
    if (it != locks_.end()) {
        ReleaseMutex(it->second);
        // Closing the last handle removes the name, so a later TryLock can create it.
        CloseHandle(it->second);
        locks_.erase(it);
    }
    return 1;
}
