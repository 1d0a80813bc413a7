// A suspended copy of the running test program: a child process that
// exists and does nothing, for the tests of who descends from whom.
#pragma once
#include <windows.h>

#include <string>

#include "support/hang_guard.h"

namespace {

// Keeps a suspended copy of this program: a child that exists, not more.
class SuspendedChild {
public:
    SuspendedChild() {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        started_ = CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                                  &pi_) != FALSE;
    }
    ~SuspendedChild() {
        if (!started_) return;
        TerminateProcess(pi_.hProcess, 0);
        WaitForSingleObject(pi_.hProcess, testsupport::kHangGuardMs);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    bool started() const { return started_; }
    DWORD id() const { return pi_.dwProcessId; }

private:
    bool started_ = false;
    PROCESS_INFORMATION pi_{};
};

// A top-level window of another program (the session's shell has some);
// null when there is none.

}  // namespace
