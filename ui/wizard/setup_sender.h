// Who may report the setup program's status to the install page: the
// page's window is named on a command line and any process can send to
// it, so a report counts only while the setup program the page started
// runs, and only from that program or a process it started (directly or
// further down).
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
    // Whether a record whose wParam is sender may act now: only while
    // installing, only while the setup program the page started runs
    // (setupProcess its id, 0 when none runs), and only from a window of
    // that process or of one it started. A null sender, the page's own
    // window or any other window of the installer names no setup program.
    bool Accepts(HWND sender, DWORD setupProcess) const;

private:
    volatile LONG installing_ = 0;
};
