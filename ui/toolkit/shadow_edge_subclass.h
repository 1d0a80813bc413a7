// What the shadow does with its owner's messages. Named a subclass, but it
// is none: it is no window and never subclasses the owner, which hands it
// each message itself.
#pragma once
#include <windows.h>

class CShadowEdgeWindow;

// Its file and the window's include each other: the window owns its tracker, which moves and shows that window.
class CShadowEdgeSubclass {
public:
    CShadowEdgeSubclass() = default;
    CShadowEdgeSubclass(const CShadowEdgeSubclass&) = delete;
    CShadowEdgeSubclass& operator=(const CShadowEdgeSubclass&) = delete;

    // Set once the shadow window exists; until then every message is
    // passed by.
    void Attach(HWND owner, CShadowEdgeWindow* shadow);
    HWND Owner() const { return m_hWnd; }

    // Moves, hides or shows the shadow after the owner's message. The result
    // for the owner: 1 after WM_MOVING, else 0. Returns whether the message
    // was one it acts on.
    BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    HWND m_hWnd = nullptr;
    BOOL handled_ = FALSE;
    CShadowEdgeWindow* shadow_ = nullptr;  // not owned: it owns this
};
