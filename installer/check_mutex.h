// Named locks between installer processes.
#pragma once
#include <windows.h>

#include <map>
#include <string>

#include "singleton.h"

extern const wchar_t kLockUserIdentity[];        // credential prompt
extern const wchar_t kLockCreateProcessLogin[];  // logon relaunch

class CCheckMutex : public LL_singleton<CCheckMutex> {
public:
    // 1 when another holder has the lock already (this process included);
    // 0 when the caller holds it now (or it could not be made).
    int TryLock(const wchar_t* name);
    int Unlock(const wchar_t* name);

private:
    friend class LL_singleton<CCheckMutex>;
    CCheckMutex() = default;
    ~CCheckMutex() override;
    std::map<std::wstring, HANDLE> locks_;
};
