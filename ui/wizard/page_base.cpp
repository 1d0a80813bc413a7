/*
 * Gives wizard pages their shared behaviour: default mouse and erase handling, a list of children
 * to invalidate together, access to template controls, and buffered painting over the main
 * dialog's background.
 */
#include "page_base.h"

#include "wizard_pages.h"

void CPageBase::InvalidateAll(BOOL erase) {
    for (HWND child : children_) ::InvalidateRect(child, nullptr, erase);
}

// Handles are checked only on entry, and one added twice is kept twice.
void CPageBase::AddChildWindow(HWND child) {
    if (::IsWindow(child)) children_.push_back(child);
}

BOOL CPageBase::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult, DWORD mapId) {
    if (mapId != 0) return FALSE;
    BOOL handled = TRUE;
    switch (uMsg) {
    // Passed on as a press on the parent's caption, so dragging a page moves its parent.
    case WM_LBUTTONDOWN:
        ::PostMessageW(::GetParent(hWnd), WM_NCLBUTTONDOWN, HTCAPTION, 0);
        lResult = 0;
        break;
    // Handled without drawing, as the default erase would flicker before the buffered paint.
    case WM_ERASEBKGND:
        lResult = 0;
        break;
    default:
        handled = FALSE;
    }
    return handled;
}

bool CPageBase::CreateImageWindow(CImageWindow* window) {
    RECT place{39, 8, 40, 9};  // the picture gives the size
    if (!window->Create(GetHwnd(), &place)) return false;
    window->LoadImage();
    return true;
}

RECT CPageBase::ChildRect(int id) {
    RECT r{};
    ::GetWindowRect(::GetDlgItem(GetHwnd(), id), &r);
    ::MapWindowPoints(nullptr, GetHwnd(), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The extra character holds the terminator. With maxChars 3, "abcd" gives "abc".
std::wstring CPageBase::ChildText(int id, int maxChars) {
    std::wstring text(size_t(maxChars) + 1, L'\0');
    int n = ::GetDlgItemTextW(GetHwnd(), id, &text[0], maxChars + 1);
    text.resize(size_t(n > 0 ? n : 0));
    return text;
}

// The background and then over are drawn off screen and copied in one step. If the buffer cannot
// be made, nothing is drawn, but EndPaint still runs.
void PaintPageOverMainDialog(IMainDialog* owner, HWND page, const std::function<void(HDC)>& over) {
    PAINTSTRUCT ps;
    HDC screen = BeginPaint(page, &ps);
    RECT client;
    GetClientRect(page, &client);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    if (dc && bitmap) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        if (owner) owner->DrawChildBkg(dc, page);
        if (over) over(dc);
        BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
        SelectObject(dc, old);
    }
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    EndPaint(page, &ps);
}
