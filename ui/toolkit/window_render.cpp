/*
 * Gives an owner class its painting: OnWindowMessage picks out the paint and erase messages, and
 * Paint runs the owner's hooks.
 */
#include "window_render.h"

#include "wtl_gdi.h"

BOOL CWindowRender::OnWindowMessage(HWND, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult, DWORD mapId) {
    // Restored on the way out, so handling a paint leaves the flag as it was.
    BOOL saved = handled_;
    BOOL handled = FALSE;
    if (mapId == 0) {
        if (uMsg == WM_PAINT) {
            handled_ = TRUE;
            Paint(GetHWND());
            lResult = 0;
            handled = TRUE;
        } else if (uMsg == WM_ERASEBKGND) {
            lResult = 1;
            handled = TRUE;
        }
    }
    handled_ = saved;
    return handled;
}

void CWindowRender::Paint(HWND window) {
    wtl::CPaintDC screen(window);
    if (!screen) return;
    RECT client{};
    GetClientRect(window, &client);
    // Declared after screen, so it is destroyed first, while the paint DC is still open.
    wtl::CMemoryDC memory(screen, client);
    if (!memory) return;
    BeforePaint(memory, client);
    PaintBackground(memory, client);
    PaintContent(memory, client);
    AfterPaint(memory, client);
}
