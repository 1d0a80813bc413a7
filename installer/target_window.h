// How tasks on worker threads reach the wizard.
#pragma once
#include <windows.h>

// Every wizard implementation posts this to its own window with (code,
// param), so task results are handled on the UI thread.
constexpr UINT WM_INSTALL_TASKNOTIFY = WM_USER + 1001;

class ITargetWindow {
public:
    // May be called on any thread.
    virtual void Notify(int code, int param) = 0;
};
