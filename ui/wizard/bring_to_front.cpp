#include "bring_to_front.h"

#include "command_parser.h"

void BringWindowToFront(HWND hwnd) {
    if (IsSilentInstall()) return;
    BringWindowToTop(hwnd);
    SetForegroundWindow(hwnd);
    // SetForegroundWindow is refused to a thread that has not had the last
    // input; sharing the foreground thread's input state lets it through.
    DWORD self = GetCurrentThreadId();
    DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    bool attached = foreground != 0 && foreground != self && AttachThreadInput(self, foreground, TRUE);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    // Topmost and back again: above every other window now, without staying
    // above them afterwards.
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd);
    if (attached) AttachThreadInput(self, foreground, FALSE);
}
