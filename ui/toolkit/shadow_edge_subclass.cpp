/*
 * Translates the owner window's messages into calls on the shadow: a move or drag goes to MoveTo,
 * a change of size or visibility to Show or ShowShadow. Nothing happens until Attach has supplied
 * both windows. The messages stay the owner's to handle, as only a result and a flag go back.
 */
#include "shadow_edge_subclass.h"

#include "shadow_edge_window.h"

void CShadowEdgeSubclass::Attach(HWND owner, CShadowEdgeWindow* shadow) {
    m_hWnd = owner;
    shadow_ = shadow;
}

BOOL CShadowEdgeSubclass::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam,
                                               LRESULT& result) {
    result = 0;
    if (!shadow_ || !m_hWnd) return FALSE;
    // A call made while another is still running puts back the flag it found, so the outer call
    // reads its own value at the end.
    BOOL savedHandled = handled_;
    handled_ = TRUE;
    RECT ownerRect{};
    switch (message) {
    case WM_MOVE:
        ::GetWindowRect(m_hWnd, &ownerRect);
        shadow_->MoveTo(ownerRect);
        break;
    case WM_SIZE:
        // Hiding goes straight to ShowShadow; showing goes through Show, which does nothing while
        // the owner is invisible.
        if (wParam == SIZE_MINIMIZED || wParam == SIZE_MAXIMIZED)
            shadow_->ShowShadow(FALSE);
        else
            shadow_->Show(TRUE);
        break;
    case WM_SHOWWINDOW:
        if (wParam)
            shadow_->Show(TRUE);
        else
            shadow_->ShowShadow(FALSE);
        break;
    case WM_WINDOWPOSCHANGED: {
        const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (pos && (pos->flags & SWP_SHOWWINDOW))
            shadow_->Show(TRUE);
        else if (pos && (pos->flags & SWP_HIDEWINDOW))
            shadow_->ShowShadow(FALSE);
        break;
    }
    case WM_MOVING: {
        // Without the window's contents shown while dragging, the owner
        // itself moves only when the drag ends (WM_MOVE).
        BOOL fullDrag = FALSE;
        if (::SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &fullDrag, 0) && fullDrag) {
            ::GetWindowRect(m_hWnd, &ownerRect);
            shadow_->MoveTo(ownerRect);
        }
        result = 1;
        break;
    }
    default:
        handled_ = FALSE;
        break;
    }
    BOOL acted = handled_;
    handled_ = savedHandled;
    return acted;
}
