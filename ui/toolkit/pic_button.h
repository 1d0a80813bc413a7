// The picture button: a native button (push button, check box or link)
// taken over and drawn from a strip of state frames. The mouse messages it
// watches go on to the native button afterwards, so the button still sends
// its notifications and a check box still toggles itself.
#pragma once
#include <windows.h>

#include "image.h"
#include "skin_window.h"
#include "wtl_window.h"

// Posted to the notification window on entering and leaving a button:
// wParam (hover << 16) | 1, hover 1 on entering; lParam the button.
constexpr UINT WM_PICBUTTON_HOVER = WM_USER + 1223;

class CPicButton : public CSkinWindow, public wtl::CWindowImpl<CPicButton> {
public:
    enum ButtonType { kPushButton = 0, kCheckBox = 1, kLink = 2 };

    CPicButton();

    // The strip of n equal frames (normal, hover, pressed, disabled, as far
    // as it has them); the window takes one frame's size without moving.
    // False for n <= 0 or a missing picture; the window keeps its size.
    bool LoadImage(UINT id, int n);
    // The check box's twelve frames (PNG 247), 4 × check state + k for k
    // normal, hover, pressed.
    bool LoadCheckImage();
    void SetButtonType(int type) { type_ = type; }
    void SetNotifyWindow(HWND window) { notifyWindow_ = window; }
    void SetText(const wchar_t* text);
    // Enables or disables and repaints at once.
    void EnableWindow(BOOL enable);
    // The window takes the size of its text.
    void AutoSize();

    // 3 disabled, 2 pressed, 1 hover, 0 normal.
    int VisualState() const;

    BEGIN_MSG_MAP(CPicButton)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButtonDown)
        MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnButtonDown)
        MESSAGE_HANDLER(WM_LBUTTONUP, OnButtonUp)
        MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        MESSAGE_HANDLER(WM_MOUSEHOVER, OnMouseHover)
        MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
        MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
        MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
        MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUiState)
        MESSAGE_HANDLER(BM_SETCHECK, OnNativeDraws)
        MESSAGE_HANDLER(BM_SETSTATE, OnNativeDraws)
        MESSAGE_HANDLER(WM_SETFOCUS, OnNativeDraws)
        MESSAGE_HANDLER(WM_KILLFOCUS, OnNativeDraws)
        MESSAGE_HANDLER(WM_ENABLE, OnNativeDraws)
    END_MSG_MAP()

private:
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnButtonDown(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnButtonUp(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnMouseHover(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShowWindow(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnUpdateUiState(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnNativeDraws(UINT, WPARAM, LPARAM, BOOL&);

    void PaintPushButton(HDC dc, const RECT& client, int state, const wchar_t* text);
    void PaintCheckBox(HDC dc, const RECT& client, const wchar_t* text);
    void PaintLink(HDC dc, const RECT& client, const wchar_t* text);

    BOOL pressed_ = FALSE;
    BOOL hover_ = FALSE;
    BOOL tracking_ = FALSE;
    CImage strip_;
    CImage check_;
    int stateCount_ = 1;
    int type_ = kPushButton;
    HWND notifyWindow_ = nullptr;
};
