// Who may report the setup program's status to the install page: the
// page's window is named on a command line and any process can send to
// it, so a report counts only while the setup program runs and only from
// this installer or a process it started (directly or further down).
#pragma once
#include <windows.h>

// process descends from root (or is root): its parent chain reaches root,
// each parent older than its child (a reused process id breaks the chain).
bool IsProcessInTree(DWORD process, DWORD root);
// The window belongs to root or to a process descending from it.
bool IsWindowOfProcessTree(HWND window, DWORD root);

// Clamps a reported percentage to 0..100.
inline int ClampSetupPercent(long long value) {
    return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
}

class CSetupStatusGate {
public:
    // Set when the setup-run task is started, cleared when the wizard
    // leaves the install page.
    void SetInstalling(bool installing) { installing_ = installing ? 1 : 0; }
    bool IsInstalling() const { return installing_ != 0; }
    // Whether a record whose wParam is sender may act now; a null sender is
    // the task's own END and the copied setup format, taken while installing.
    bool Accepts(HWND sender) const;

#ifdef ZEQ_TEST_BUILD
    // The process whose tree may report, normally this one.
    void SetRootForTest(DWORD root) { root_ = root; }
#endif

private:
    volatile LONG installing_ = 0;
    DWORD root_ = GetCurrentProcessId();
};
