// Finding and working the wizard of a running installer from another
// process, as a user's clicks and keys would: its main dialog, the startup
// page's controls and the engine-drawn exit box over it.
#pragma once
#include <windows.h>

#include <string>

#include "support/test_support.h"

namespace wizarddriver {

constexpr wchar_t kMainClass[] = L"PZeqInstallerMainWnd";
// Points of the engine-drawn box (280 × 320) of the exit button: "放弃安装"
// and the box's own close button.
constexpr POINT kBoxGiveUp = {142, 281};
constexpr POINT kBoxClose = {265, 15};

struct Search {
    DWORD pid;
    bool owned;  // the box (an owner) or the main dialog (none)
    HWND found;
};

inline BOOL CALLBACK FindTopWindow(HWND h, LPARAM l) {
    auto* s = reinterpret_cast<Search*>(l);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    if (pid != s->pid || wcscmp(cls, kMainClass) != 0 || !IsWindowVisible(h)) return TRUE;
    if ((GetWindow(h, GW_OWNER) != nullptr) != s->owned) return TRUE;
    s->found = h;
    return FALSE;
}

// The visible main dialog (or, owned, the box) of that process; null.
inline HWND FindWizardWindow(DWORD pid, bool owned) {
    Search s{pid, owned, nullptr};
    EnumWindows(FindTopWindow, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

inline HWND WaitForWizardWindow(DWORD pid, bool owned, DWORD timeoutMs) {
    HWND found = nullptr;
    testsupport::WaitFor([&] { return (found = FindWizardWindow(pid, owned)) != nullptr; }, timeoutMs);
    return found;
}

// The startup page: the main dialog's child dialog that holds the install
// button (1002) and the exit button (1102); the custom page, made first,
// has an install button 1002 too.
inline HWND FindStartupPage(HWND main) {
    for (HWND child = FindWindowExW(main, nullptr, L"#32770", nullptr); child;
         child = FindWindowExW(main, child, L"#32770", nullptr))
        if (GetDlgItem(child, 1002) && GetDlgItem(child, 1102)) return child;
    return nullptr;
}

// A click as the mouse makes it, at a point of the window's client area.
inline void PostClick(HWND hwnd, POINT at) {
    LPARAM l = MAKELPARAM(at.x, at.y);
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, l);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, l);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, l);
}

// A button of the startup page pressed; posted, since the press may open
// a modal box in the installer.
inline void PressButton(HWND page, int id) { PostMessageW(GetDlgItem(page, id), BM_CLICK, 0, 0); }

// The exit button, then "放弃安装" in its box: the wizard ends with 1.
// False when a window did not show.
inline bool QuitThroughExitBox(DWORD pid, DWORD timeoutMs = testsupport::kHangGuardMs) {
    HWND main = WaitForWizardWindow(pid, false, timeoutMs);
    HWND page = main ? FindStartupPage(main) : nullptr;
    if (!page) return false;
    // The buttons show once the page's picture has played.
    if (!testsupport::WaitFor([&] { return IsWindowVisible(GetDlgItem(page, 1102)) != FALSE; }, timeoutMs))
        return false;
    PressButton(page, 1102);
    HWND box = WaitForWizardWindow(pid, true, timeoutMs);
    if (!box) return false;
    // The box binds its elements before it shows: a visible box takes the
    // click, which waits in its queue behind whatever the showing left.
    PostClick(box, kBoxGiveUp);
    return true;
}

}  // namespace wizarddriver
